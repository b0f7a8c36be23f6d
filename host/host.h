// The host stand-in as a whole: builds the host object and everything it leads
// to for one project, and makes report definitions, report instances, user
// sessions and jobs. Tests and the cubehost program start here.
//
//   CubeHost::Host host;                                  // defaults, no settings file
//   ICLYRHost* root = host.Root();                        // for the component's Init
//   auto instance = host.MakeReportInstance({.executionType = 7, .dataRows = 1000, .seed = 42});
//   host.Calls().Fail(ICLYRReportInstance::kName, 54);    // operation 54 fails from now on
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/change_listeners.h"
#include "host/host_call_switch.h"
#include "host/host_job.h"
#include "host/host_root.h"
#include "host/object_source.h"
#include "host/processing_units.h"
#include "host/project_object.h"
#include "host/project_settings.h"
#include "host/report_definition.h"
#include "host/report_instance.h"
#include "host/server_configuration.h"
#include "host/server_object.h"
#include "host/statistics_sink.h"
#include "host/user_session.h"

namespace CubeHost {

struct HostOptions {
  GUID projectId = ZrCOM::MakeGuid("5D6C4B3A-2918-4F7E-8D6C-5B4A39281706");
  std::u16string projectName = u"Project";
  std::u16string projectFolderName = u"Project";
  // The settings file ("id = value" lines); empty or missing: every setting
  // has its default. `settings` apply on top of the file.
  std::string settingsFile;
  SettingsValues settings;
  // Threads of the processing units; 0: the host offers none.
  uint32_t processingThreads = 4;
  // Without it the project has no server-configuration object (zero id).
  bool withServerConfiguration = true;
  GUID serverConfigurationId = ZrCOM::MakeGuid("7E1A0C5B-94D3-4B26-A8F7-3C60D9E21B48");
  GUID searchId = ZrCOM::MakeGuid("A3F09B72-5C1E-4D84-9B6A-E02D7C43F815");
  // The project object; its id is projectId.
  ProjectFields project;
};

class Host {
 public:
  // Defaults throughout; never reads a file.
  Host();
  // E_INVALIDARG or E_FAIL (with `error`) when the settings file exists but
  // cannot be read or holds a bad line.
  static HRESULT Create(HostOptions options, std::unique_ptr<Host>& host, std::string& error);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  HostCallSwitch& Calls() const { return *state_->calls; }
  std::shared_ptr<HostCallSwitch> SharedCalls() const { return state_->calls; }

  // The host object as the component's initialisation gets it.
  HostRoot* Root() const { return state_->root.Get(); }
  ProjectSettings* Settings() const { return state_->settings.Get(); }
  ServerObject* Server() const { return state_->server.Get(); }
  ServerConfiguration* ServerConfig() const { return state_->serverConfiguration.Get(); }
  ObjectSource* Objects() const { return state_->objectSource.Get(); }
  ProjectObject* Project() const { return state_->project.Get(); }
  ProcessingUnits* Units() const { return state_->processingUnits.Get(); }
  ChangeListenerComponent* ChangeListener() const { return state_->changeListener.Get(); }
  NotificationSink* Sink() const { return state_->notificationSink.Get(); }
  ReportInstanceFactory* Factory() const { return state_->reportInstanceFactory.Get(); }

  // A component the host object gives by role or number (such as the cube
  // server, 47); it replaces the host's own for that key.
  void RegisterComponent(LONG key, IUnknown* component);
  // The host's own component for that key again (none when it has none).
  void UnregisterComponent(LONG key);

  // Registers a definition; a second one with the same id replaces the first.
  ZrCOM::ComPtr<ReportDefinition> AddDefinition(ReportDefinitionFields fields);
  // The definitions of a node of a cluster are the cluster's: each one
  // registered is handed to `added`, and one the host does not hold is
  // looked for with `find`. Called before the host is used.
  void ShareDefinitions(std::function<void(const ReportDefinitionFields&)> added,
                        std::function<bool(const GUID&, ReportDefinitionFields&)> find);
  // The definition of `spec.definitionId` is registered when unknown.
  ZrCOM::ComPtr<ReportInstance> MakeReportInstance(const ReportInstanceSpec& spec);
  ZrCOM::ComPtr<UserSession> MakeSession(UserSessionFields fields);
  ZrCOM::ComPtr<HostJob> MakeJob(ReportInstance* instance);
  // Gives a user a cube quota of its own (MB, -1 unlimited), as a
  // "quota <user id> = MB" settings line does.
  void SetUserQuota(const GUID& userId, LONG quotaMB);

 private:
  explicit Host(HostOptions options, SettingsValues settings);

  std::shared_ptr<HostState> state_;
  // What the objects' state links follow; closed before the state goes.
  std::shared_ptr<StateAnchor> anchor_;
  std::function<void(const ReportDefinitionFields&)> definitionAdded_;
};

}  // namespace CubeHost
