/*
 * Builds the host's objects around one shared state and makes the definitions, report instances,
 * sessions and jobs that a run feeds to the component. Each object made here gets the same call
 * switch, so their calls can be logged and made to fail in one place. Create reads the settings
 * file before it constructs the host, and the destructor closes the anchor before the state goes.
 * Components, quotas and definitions can change later; the first two do so under the state's
 * mutex.
 */
#include "host/host.h"
#include "host/message_templates.h"
#include "platform/log/log_router.h"

#include "host/quota_search.h"

namespace CubeHost {

Host::Host() : Host(HostOptions{}, SettingsValues{}) {}

// The anchor takes a plain pointer to the state, which works because state_ is declared before
// anchor_ and so is constructed first.
Host::Host(HostOptions options, SettingsValues settings)
    : state_(std::make_shared<HostState>()), anchor_(std::make_shared<StateAnchor>(state_.get())) {
  HostState& state = *state_;
  state.calls = std::make_shared<HostCallSwitch>();
  // The state owns the objects made below, so they get a weak link back; a strong one would form a
  // cycle that is never freed.
  const std::weak_ptr<HostState> link = state_;
  const auto& calls = state.calls;

  // Values in the options replace those of the file, id by id: a quota of 100 in the file and 200
  // in the options gives 200, and ids named in the file alone keep their value.
  for (auto& [id, value] : options.settings.numbers) settings.numbers[id] = value;
  for (auto& [id, text] : options.settings.texts) settings.texts[id] = text;
  for (auto& [user, quotaMB] : options.settings.userQuotasMB) settings.userQuotasMB[user] = quotaMB;
  // The quotas are copied before `settings` is moved from a few lines down.
  state.userQuotasMB = settings.userQuotasMB;
  ProjectSettingsFields settingsFields;
  settingsFields.projectId = options.projectId;
  settingsFields.projectName = options.projectName;
  settingsFields.folderName = options.projectFolderName;
  settingsFields.serverConfigurationId = options.withServerConfiguration ? options.serverConfigurationId : GUID_NULL;
  settingsFields.values = std::move(settings);

  state.settings = MakeHostObject<ProjectSettings>(calls, link, std::move(settingsFields));
  state.server = MakeHostObject<ServerObject>(calls, link);
  if (options.withServerConfiguration) {
    state.serverConfiguration = MakeHostObject<ServerConfiguration>(calls, link, options.serverConfigurationId);
  }
  state.objectSource = MakeHostObject<ObjectSource>(calls, StateLink(anchor_, link), options.searchId);
  options.project.info.id = options.projectId;
  // emplace leaves an existing entry alone, so a quota search id supplied by the caller is kept.
  // The project id, by contrast, is overwritten.
  options.project.objectIds.emplace(ProjectObjectValue::kQuotaSearch, kQuotaSearchId);
  if (options.project.info.name.empty()) options.project.info.name = options.projectName;
  state.project = MakeHostObject<ProjectObject>(calls, link, std::move(options.project));
  // With 0 threads the pointer stays null, and Units() returns null.
  if (options.processingThreads > 0) {
    state.processingUnits = MakeHostObject<ProcessingUnits>(calls, options.processingThreads);
  }
  state.changeListener = MakeHostObject<ChangeListenerComponent>(calls);
  state.notificationSink = MakeHostObject<NotificationSink>(calls);
  state.reportInstanceFactory = MakeHostObject<ReportInstanceFactory>(calls, link);
  state.root = MakeHostObject<HostRoot>(calls, link);
}

HRESULT Host::Create(HostOptions options, std::unique_ptr<Host>& host, std::string& error) {
  SettingsValues settings;
  if (!options.settingsFile.empty()) {
    // On failure `host` is left as it was.
    if (HRESULT hr = ReadSettingsFile(options.settingsFile, settings, error); FAILED(hr)) return hr;
  }
  // The module's error texts come from the host's catalogue, which the log
  // routers read.
  RegisterMessageTemplates(ZrLogRouter::GetResourceBundle());
  // The constructor is private, so std::make_unique could not call it.
  host.reset(new Host(std::move(options), std::move(settings)));
  return S_OK;
}

// Objects the component still holds can outlive this host. Closing the anchor before the members
// are destroyed keeps their links from following a pointer to a state that is gone.
Host::~Host() { anchor_->Close(); }

void Host::ShareDefinitions(std::function<void(const ReportDefinitionFields&)> added,
                            std::function<bool(const GUID&, ReportDefinitionFields&)> find) {
  definitionAdded_ = std::move(added);
  state_->self = state_;
  state_->findDefinitionElsewhere = std::move(find);
}

void Host::RegisterComponent(LONG key, IUnknown* component) {
  std::lock_guard lock(state_->mutex);
  state_->components[key] = ZrCOM::ComPtr<IUnknown>(component);
}

void Host::UnregisterComponent(LONG key) {
  std::lock_guard lock(state_->mutex);
  state_->components.erase(key);
}

ZrCOM::ComPtr<ReportDefinition> Host::AddDefinition(ReportDefinitionFields fields) {
  // The id is read, and the definition shared with the cluster, before std::move empties `fields`.
  const GUID id = fields.info.id;
  if (definitionAdded_) definitionAdded_(fields);
  auto definition = MakeHostObject<ReportDefinition>(state_->calls, state_, std::move(fields));
  state_->ChangeDefinitions([&] { state_->definitions[id] = definition; });
  return definition;
}

ZrCOM::ComPtr<ReportInstance> Host::MakeReportInstance(const ReportInstanceSpec& spec) {
  ZrCOM::ComPtr<ReportDefinition> definition;
  // A null definition id gives an instance without a definition. An unknown id gets a minimal
  // definition named "Report" through AddDefinition, so it is shared with the cluster as well.
  if (spec.definitionId != GUID_NULL) {
    definition = state_->FindDefinition(spec.definitionId);
    if (!definition) {
      ReportDefinitionFields fields;
      fields.info.id = spec.definitionId;
      fields.info.versionId = spec.definitionId;
      fields.info.name = u"Report";
      definition = AddDefinition(std::move(fields));
    }
  }
  return MakeHostObject<ReportInstance>(state_->calls, state_, spec, definition.Get());
}

void Host::SetUserQuota(const GUID& userId, LONG quotaMB) {
  // Changes the copy of the quotas that the constructor put into the state.
  std::lock_guard lock(state_->mutex);
  state_->userQuotasMB[userId] = quotaMB;
}

ZrCOM::ComPtr<UserSession> Host::MakeSession(UserSessionFields fields) {
  return MakeHostObject<UserSession>(state_->calls, std::move(fields));
}

ZrCOM::ComPtr<HostJob> Host::MakeJob(ReportInstance* instance) {
  // A null instance is allowed and makes a job without a report.
  return MakeHostObject<HostJob>(state_->calls, instance != nullptr ? instance->Unknown() : nullptr);
}

}  // namespace CubeHost
