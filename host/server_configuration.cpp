/*
 * Answers numeric lookups of two kinds, values by id and properties by number, from two maps
 * guarded by one mutex. A value comes from an override stored by SetValue if there is one, and
 * otherwise from the live project settings, reached through a weak pointer to the host state. A
 * property comes only from its own map. The COM getters first pass the call through the shared
 * HostCallSwitch, which can make them fail before they look at their arguments.
 */
#include "host/server_configuration.h"

#include "CubeServer/include/host/project_settings.h"
#include "host/host_answers.h"
#include "host/project_settings.h"

namespace CubeHost {
namespace {

// The project setting a server value is written back to.
std::optional<LONG> SettingOfValue(LONG id) {
  switch (id) {
    case ServerValue::kSwapFactor: return ProjectSetting::kSwapFactor;
    case ServerValue::kMaxCubeCount: return ProjectSetting::kMaxCubeCount;
    case ServerValue::kMaxCubeMemoryMB: return ProjectSetting::kMaxCubeMemoryMB;
    case ServerValue::kOptionWord: return ProjectSetting::kOptionWord;
    case ServerValue::kLoadAtStart: return ProjectSetting::kLoadAtStart;
    case ServerValue::kNodeLoadingOption: return ProjectSetting::kNodeLoadingOption;
    case ServerValue::kCubeQuotaMB: return ProjectSetting::kCubeQuotaMB;
    case ServerValue::kIndexCheckMinutes: return ProjectSetting::kIndexCheckMinutes;
    case ServerValue::kIndexCheckUpperBoundPercent: return ProjectSetting::kIndexCheckUpperBoundPercent;
    default: return std::nullopt;
  }
}

}  // namespace

// The property map starts with two entries while values_ starts empty, so a value follows its
// project setting until SetValue overrides it.
ServerConfiguration::ServerConfiguration(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                                         GUID id)
    : calls_(std::move(calls)),
      state_(std::move(state)),
      id_(id),
      properties_{{ServerProperty::kBackupDelaySeconds, 0}, {ServerProperty::kCollationLocale, 1033}} {}

void ServerConfiguration::SetValue(LONG id, LONG value) {
  std::lock_guard lock(mutex_);
  values_[id] = value;
}

void ServerConfiguration::SetProperty(LONG number, LONG value) {
  std::lock_guard lock(mutex_);
  properties_[number] = value;
}

std::optional<LONG> ServerConfiguration::Value(LONG id) const {
  {
    // The inner block releases the mutex after the map lookup, so it is not held while the project
    // settings are asked.
    std::lock_guard lock(mutex_);
    if (const auto found = values_.find(id); found != values_.end()) return found->second;
  }
  // No project setting stands behind this id, so without an override it answers 0 instead of
  // counting as unknown.
  if (id == ServerValue::kPromptDetailsOption) return 0;
  const std::optional<LONG> setting = SettingOfValue(id);
  if (!setting) return std::nullopt;
  // Locking the weak pointer keeps the host state alive to the end of the method. If the state is
  // already gone, there is no value and GetValue returns E_INVALIDARG.
  auto state = state_.lock();
  if (!state || !state->settings) return std::nullopt;
  return state->settings->Setting(*setting);
}

HRESULT ServerConfiguration::GetValue(LONG id, LONG* value) {
  HostCallOutcome call = calls_->Enter<ICLYRServerConfiguration, kUnpositionedBase + 0>(HostArgs(id));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  const std::optional<LONG> found = Value(id);
  if (!found) return E_INVALIDARG;
  *value = *found;
  return call.Answer(S_OK);
}

HRESULT ServerConfiguration::GetProperty(LONG number, LONG* value) {
  HostCallOutcome call = calls_->Enter<ICLYRServerConfiguration, kUnpositionedBase + 1>(HostArgs(number));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  const auto found = properties_.find(number);
  if (found == properties_.end()) return E_INVALIDARG;
  *value = found->second;
  return call.Answer(S_OK);
}

}  // namespace CubeHost
