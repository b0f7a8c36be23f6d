// The project object: the project's locale list, locale mode and locale, its
// database connections and connection reference, the ids of its special
// objects, and the way to its settings. It also tells its object information
// (its property sets hold the system version and the tuning settings).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "CubeServer/include/host/project_object.h"
#include "host/host_object.h"
#include "host/object_info.h"

namespace CubeHost {

class LocaleList;
class ProjectLocale;

struct ProjectFields {
  ObjectInfoFields info;  // info.id is the project id
  std::vector<LONG> locales{1033};
  LONG defaultLocale = 1033;
  LONG projectLocale = 1033;
  LONG localeMode = ProjectObjectValue::kLocaleModeDefault;
  GUID connectionReferenceId{};
  std::vector<GUID> connectionIds;
  // Ids of the project's objects by type (operation 36); absent: not found.
  std::map<LONG, GUID> objectIds;
};

class ProjectObject : public HostObject<ICLYRProjectObject, ICLYRProjectLocaleMode, ObjectInfoPart> {
 public:
  ProjectObject(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state, ProjectFields fields);

  HRESULT GetObjectIdOfType(LONG type, GUID* id, SHORT* found) override;
  HRESULT GetLocaleList(ICLYRLocaleList** list) override;
  HRESULT GetProjectId(GUID* id) override;
  HRESULT GetConnectionReference(IUnknown** reference) override;
  HRESULT GetDatabaseConnections(ICLYRObjectCollection** connections) override;
  HRESULT GetLocaleObject(IUnknown** locale) override;
  HRESULT GetSettings(ICLYRProjectSettings** settings) override;
  HRESULT GetLocaleMode(LONG* mode) override;

 protected:
  ~ProjectObject() override;

 private:
  const std::map<LONG, GUID> objectIds_;
  const LONG localeMode_;
  ZrCOM::ComPtr<LocaleList> locales_;
  ZrCOM::ComPtr<IUnknown> connectionReference_;
  ZrCOM::ComPtr<ICLYRObjectCollection> connections_;
  ZrCOM::ComPtr<ProjectLocale> locale_;
};

}  // namespace CubeHost
