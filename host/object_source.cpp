/*
 * Finds metadata objects through the host state and hands them out with a reference for the
 * caller. The state is reached through a link that is locked for each call needing it, and
 * E_UNEXPECTED tells that it is gone. Definitions, the project and the configuration are shared
 * objects of the state, whereas the quota search and prompt answers are made anew for each
 * request.
 */
#include "host/object_source.h"

#include "host/host_answers.h"
#include "host/host_root.h"
#include "host/project_object.h"
#include "host/prompt_answers.h"
#include "host/quota_search.h"
#include "host/report_definition.h"
#include "host/server_configuration.h"

namespace CubeHost {

using I = ICLYRObjectSource;

ObjectSource::ObjectSource(std::shared_ptr<HostCallSwitch> calls, StateLink state, GUID searchId)
    : calls_(std::move(calls)), state_(std::move(state)), searchId_(searchId) {}

HRESULT ObjectSource::GetSearchId(GUID* id) { return AnswerValue<I, 5>(*calls_, id, searchId_); }

HRESULT ObjectSource::GetProjectObject(ICLYRProjectObject** project) {
  auto state = state_.Lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, 6, ICLYRProjectObject>(*calls_, project, state->project.Get());
}

HRESULT ObjectSource::LoadObject(REFGUID id, LONG type, LONG flags, IUnknown* session, LONG reserved1,
                                 LONG reserved2, IUnknown** object) {
  HostCallOutcome call = calls_->Enter<I, 13>(HostArgs(id, type, flags, session, reserved1, reserved2));
  if (call.Fails()) return call.code;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // A switch that asks for nothing gets success with the null pointer stored above, before the
  // state is even looked at.
  if (call.nothing) return call.Answer(S_OK);
  auto state = state_.Lock();
  if (!state) return E_UNEXPECTED;
  IUnknown* found = nullptr;
  switch (type) {
    case ObjectType::kReportDefinition:
      if (auto definition = state->FindDefinition(id)) found = definition->Unknown();
      break;
    case ObjectType::kProject:
      // The id must match as well as the type: the project's type with another id ends in
      // kObjectSourceNotFound.
      if (state->project && state->project->ObjectId() == id) found = state->project->Unknown();
      break;
    case ObjectType::kServerConfiguration:
      if (state->serverConfiguration && state->serverConfiguration->Id() == id) {
        found = state->serverConfiguration->Unknown();
      }
      break;
    case ObjectType::kSearch:
      if (id == kQuotaSearchId) {
        std::map<GUID, LONG> quotas;
        {
          // The quotas are copied under the shared lock, so the search keeps the values of this
          // moment and later changes don't reach it.
          std::shared_lock lock(state->mutex);
          quotas = state->userQuotasMB;
        }
        auto search = MakeHostObject<QuotaSearch>(calls_, std::move(quotas));
        *object = search->Unknown();
        (*object)->AddRef();
        return call.Answer(S_OK);
      }
      break;
    default:
      break;
  }
  if (found == nullptr) return kObjectSourceNotFound;
  // `found` is only borrowed, so the caller's reference is added here.
  found->AddRef();
  *object = found;
  return call.Answer(S_OK);
}

HRESULT ObjectSource::CreateObject(LONG type, LONG flags, IUnknown** object) {
  HostCallOutcome call = calls_->Enter<I, 16>(HostArgs(type, flags));
  if (call.Fails()) return call.code;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (call.nothing) return call.Answer(S_OK);
  // Tested after call.nothing, so an answer of nothing succeeds for any type, while a normal call
  // accepts prompt answers alone.
  if (type != ObjectType::kPromptAnswers) return E_INVALIDARG;
  // The answers object gets the weak link. The state isn't locked here, so unlike LoadObject this
  // doesn't test whether it still exists.
  auto answers = MakeHostObject<PromptAnswers>(calls_, state_.Weak());
  *object = answers->Unknown();
  (*object)->AddRef();
  return call.Answer(S_OK);
}

HRESULT ObjectSource::GetHost(ICLYRHost** host) {
  auto state = state_.Lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<I, 33, ICLYRHost>(*calls_, host, state->root.Get());
}

}  // namespace CubeHost
