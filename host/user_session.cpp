/*
 * Answers a session's calls from fields fixed at construction, so several threads can read them
 * without a lock. Each answer goes through the shared call switch under its own operation number,
 * and the switch can make the call fail with a code instead.
 */
#include "host/user_session.h"

#include "host/host_answers.h"

namespace CubeHost {

using I = ICLYRUserSession;

UserSession::UserSession(std::shared_ptr<HostCallSwitch> calls, UserSessionFields fields)
    : calls_(std::move(calls)), fields_(std::move(fields)) {}

HRESULT UserSession::GetUserId(GUID* id) { return AnswerValue<I, 5>(*calls_, id, fields_.userId); }
HRESULT UserSession::GetSecondId(GUID* id) { return AnswerValue<I, 6>(*calls_, id, fields_.secondId); }
HRESULT UserSession::GetNameFlags(LONG* flags) { return AnswerValue<I, 7>(*calls_, flags, fields_.nameFlags); }
HRESULT UserSession::GetDisplayName(BSTR* name) { return AnswerText<I, 8>(*calls_, name, fields_.displayName); }
HRESULT UserSession::GetOwnerName(BSTR* name) { return AnswerText<I, 9>(*calls_, name, fields_.ownerName); }
HRESULT UserSession::GetLocale(LONG* locale) { return AnswerValue<I, 13>(*calls_, locale, fields_.locale); }

HRESULT UserSession::GetProjectLocale(REFGUID projectId, LONG kind, LONG* locale) {
  const auto found = fields_.projectLocales.find({projectId, kind});
  // A pair without an entry, such as a listed project with another kind, gets the session's
  // general locale.
  return AnswerValue<I, 31>(*calls_, locale, found == fields_.projectLocales.end() ? fields_.locale : found->second,
                            HostArgs(projectId, kind));
}

HRESULT UserSession::GetConnectionLogin(REFGUID connectionId, GUID* loginId) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 0>(HostArgs(connectionId));
  // The switch is entered before the pointer is checked, so it sees calls with a null pointer too,
  // and its failure code comes before E_POINTER.
  if (call.Fails()) return call.code;
  if (loginId == nullptr) return E_POINTER;
  const auto found = fields_.connectionLogins.find(connectionId);
  *loginId = found == fields_.connectionLogins.end() ? GUID_NULL : found->second;
  // An unknown connection is not an error: the caller gets GUID_NULL, and S_FALSE tells this from
  // a stored login.
  return call.Answer(found == fields_.connectionLogins.end() ? S_FALSE : S_OK);
}

HRESULT UserSession::HasCubePrivilege(bool* privileged) {
  HostCallOutcome call = calls_->Enter<I, kUnpositionedBase + 1>(HostArgs());
  if (call.Fails()) return call.code;
  if (privileged == nullptr) return E_POINTER;
  *privileged = fields_.cubePrivilege;
  return call.Answer(S_OK);
}

}  // namespace CubeHost
