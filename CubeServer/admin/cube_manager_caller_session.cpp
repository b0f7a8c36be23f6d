/*
 * Finds the user session behind the calling thread and answers questions about it. OfCallingThread
 * goes from process context to session and returns an empty object when a step fails. The other
 * methods then fall back to neutral values, so callers need no check of their own.
 */
#include "CubeServer/admin/cube_manager_caller_session.h"

#include <string>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "platform/log/log_router.h"

CallerSession CallerSession::OfCallingThread() {
  CallerSession caller;
  // Attach takes over the reference already held by the returned pointer, so it is released on
  // every return path.
  const auto current = ZrCOM::ComPtr<IUnknown>::Attach(ZrLogRouter::GetLYRProcessContext());
  if (!current) return caller;
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  if (FAILED(current.As(&context)) || !context) return caller;
  ZrCOM::ComPtr<IUnknown> session;
  if (FAILED(context->GetSession(session.Receive())) || !session) return caller;
  // Resetting the pointer keeps HasSession false after a failed query.
  if (FAILED(session.As(&caller.session_))) caller.session_ = nullptr;
  return caller;
}

LONG CallerSession::Locale(const GUID& projectId) const {
  if (!session_) return 0;
  LONG locale = 0;
  if (FAILED(session_->GetProjectLocale(projectId, UserSessionValue::kLocaleKindRetrieval, &locale))) return 0;
  return locale;
}

GUID CallerSession::UserId() const {
  GUID id{};
  // Returns GUID_NULL explicitly, so nothing a failed call may have written to `id` gets out.
  if (!session_ || FAILED(session_->GetUserId(&id))) return GUID_NULL;
  return id;
}

GUID CallerSession::SecondId() const {
  GUID id{};
  if (!session_ || FAILED(session_->GetSecondId(&id))) return GUID_NULL;
  return id;
}

bool CallerSession::Privileged() const {
  bool privileged = false;
  if (!session_ || FAILED(session_->HasCubePrivilege(&privileged))) return false;
  return privileged;
}

HRESULT RaiseCubeOfflineForCaller(CLYRCubeInst& instance, const GUID& projectId, std::string_view key) {
  // Both names are kept in local strings because the raise call receives only views of them.
  const std::u16string name = instance.GetField(&ZrCOMShared::CubeInfoRecord::name);
  std::u16string localeNames;
  instance.GetLocaleNames(localeNames, CallerSession::OfCallingThread().Locale(projectId));
  return RequestRoad::RaiseWithKey(KPL_CUBE_OFFLINE, key, std::u16string_view(name), std::u16string_view(localeNames));
}
