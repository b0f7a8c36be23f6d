/*
 * Answers a project's ids, names and settings to COM callers, and changes numeric settings in
 * memory. IsTextSetting splits the ids into two kinds, and the COM accessors refuse an id of the
 * other kind. A numeric read tries the configured values first and the table of defaults second,
 * while a write goes to the configured values and so overrides the default from then on. The mutex
 * guards values_; the ids and names are const and are read without it.
 */
#include "host/project_settings.h"

#include "host/host_answers.h"
#include "host/server_object.h"

namespace CubeHost {

using I = ICLYRProjectSettings;

// Also serves as the list of known ids: PutSetting accepts any id that has a default here, so a
// new case makes that id both readable and writable.
std::optional<LONG> DefaultSetting(LONG id) {
  switch (id) {
    case ProjectSetting::kBucketExponent: return 3;
    case ProjectSetting::kSwapFactor: return 1;
    case ProjectSetting::kMaxCubeCount: return 1000;
    case ProjectSetting::kMaxCubeMemoryMB: return 256;
    case ProjectSetting::kOptionWord: return 0;
    case ProjectSetting::kEncryptionMode: return 0;
    case ProjectSetting::kLoadAtStart: return 0;
    case ProjectSetting::kNodeLoadingOption: return 0;
    case ProjectSetting::kCubeQuotaMB: return 100;
    case ProjectSetting::kIndexCheckMinutes: return 30;
    case ProjectSetting::kIndexCheckUpperBoundPercent: return 500;
    default: return std::nullopt;
  }
}

ProjectSettings::ProjectSettings(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state,
                                 ProjectSettingsFields fields)
    : calls_(std::move(calls)),
      state_(std::move(state)),
      projectId_(fields.projectId),
      projectName_(std::move(fields.projectName)),
      folderName_(std::move(fields.folderName)),
      serverConfigurationId_(fields.serverConfigurationId),
      values_(std::move(fields.values)) {}

// A stored number wins over the default: kSwapFactor stored as 4 gives 4, not stored it gives 1.
// Takes the non-recursive mutex, so never call it with the lock held.
std::optional<LONG> ProjectSettings::Setting(LONG id) const {
  if (IsTextSetting(id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = values_.numbers.find(id);
  return found != values_.numbers.end() ? found->second : DefaultSetting(id);
}

std::u16string ProjectSettings::TextSetting(LONG id) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.texts.find(id);
  return found != values_.texts.end() ? found->second : std::u16string();
}

HRESULT ProjectSettings::GetProjectFolderName(BSTR* name) { return AnswerText<I, 22>(*calls_, name, folderName_); }

// The locked pointer keeps the host state alive until the answer is made. Once the state is gone,
// the method returns before it touches the call switch.
HRESULT ProjectSettings::GetServerObject(ICLYRServerObject** server) {
  auto state = state_.lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, 74, ICLYRServerObject>(*calls_, server, state->server.Get());
}

HRESULT ProjectSettings::GetProjectId(GUID* id) {
  return AnswerValue<I, kUnpositionedBase + 0>(*calls_, id, projectId_);
}

HRESULT ProjectSettings::GetProjectName(BSTR* name) {
  return AnswerText<I, kUnpositionedBase + 1>(*calls_, name, projectName_);
}

HRESULT ProjectSettings::GetSetting(LONG id, LONG* value) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 2>(HostArgs(id));
  if (call.Fails()) return call.code;
  if (value == nullptr) return E_POINTER;
  if (IsTextSetting(id)) return DISP_E_TYPEMISMATCH;
  const std::optional<LONG> found = Setting(id);
  if (!found) return E_INVALIDARG;
  *value = *found;
  return call.Answer(S_OK);
}

HRESULT ProjectSettings::GetTextSetting(LONG id, BSTR* value) {
  // An id of the wrong kind is still entered under the same operation number, so a failure from
  // the call switch takes precedence over the type mismatch.
  if (!IsTextSetting(id)) {
    HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 3>(HostArgs(id));
    return call.Fails() ? call.code : DISP_E_TYPEMISMATCH;
  }
  return AnswerText<I, kUnpositionedBase + 3>(*calls_, value, TextSetting(id), HostArgs(id));
}

HRESULT ProjectSettings::PutSetting(LONG id, LONG value) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 4>(HostArgs(id, value));
  if (call.Fails()) return call.code;
  if (IsTextSetting(id)) return DISP_E_TYPEMISMATCH;
  // An id without a default may be overwritten but not introduced. The lock ends with this block
  // and is taken again below; the check still holds then, because nothing in this class removes a
  // stored number.
  if (!DefaultSetting(id)) {
    std::lock_guard lock(mutex_);
    if (!values_.numbers.contains(id)) return E_INVALIDARG;
  }
  std::lock_guard lock(mutex_);
  values_.numbers[id] = value;
  return call.Answer(S_OK);
}

HRESULT ProjectSettings::GetServerConfigurationId(GUID* id) {
  return AnswerValue<I, kUnpositionedBase + 5>(*calls_, id, serverConfigurationId_);
}

}  // namespace CubeHost
