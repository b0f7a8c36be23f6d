// The project settings object: the project's id and name, its folder name, its
// settings by numeric id (from the settings file, else their defaults), the
// server object and the id of the server-configuration object.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CubeServer/include/host/project_settings.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "host/host_state.h"
#include "host/settings_file.h"

namespace CubeHost {

// The value a setting has when the project does not configure it; nullopt
// for an id that is no setting.
std::optional<LONG> DefaultSetting(LONG id);

struct ProjectSettingsFields {
  GUID projectId{};
  std::u16string projectName;
  std::u16string folderName;
  GUID serverConfigurationId{};  // zero: none
  SettingsValues values;
};

class ProjectSettings : public HostObject<ICLYRProjectSettings> {
 public:
  ProjectSettings(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                  ProjectSettingsFields fields);

  HRESULT GetProjectFolderName(BSTR* name) override;
  HRESULT GetServerObject(ICLYRServerObject** server) override;
  HRESULT GetProjectId(GUID* id) override;
  HRESULT GetProjectName(BSTR* name) override;
  HRESULT GetSetting(LONG id, LONG* value) override;
  HRESULT GetTextSetting(LONG id, BSTR* value) override;
  HRESULT PutSetting(LONG id, LONG value) override;
  HRESULT GetServerConfigurationId(GUID* id) override;

  // For the host and tests, without a host call: the value in force, or nullopt.
  std::optional<LONG> Setting(LONG id) const;
  std::u16string TextSetting(LONG id) const;
  GUID ProjectId() const { return projectId_; }

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  std::weak_ptr<HostState> state_;
  const GUID projectId_;
  const std::u16string projectName_;
  const std::u16string folderName_;
  const GUID serverConfigurationId_;
  mutable std::mutex mutex_;
  SettingsValues values_;
};

}  // namespace CubeHost
