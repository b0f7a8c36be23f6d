/*
 * Receives notices about cubes and creates report instances, entering the shared call switch
 * before acting on a call. An outcome that fails ends the method at once, with nothing recorded or
 * written; otherwise the work is done and the outcome gives the final answer. Notices are kept in
 * a ChangeLog per object, which locks around adding and copying out. The two objects that offer a
 * listener offer themselves, so notices sent there land in their own logs.
 */
#include "host/change_listeners.h"

#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/report_definition.h"
#include "host/host_answers.h"
#include "host/report_definition.h"
#include "host/report_instance.h"
#include "host/user_session.h"

namespace CubeHost {

void ChangeLog::Add(CubeChangeRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

// Returns a copy made under the lock, so a caller can walk the list while Add goes on changing the
// original.
std::vector<CubeChangeRecord> ChangeLog::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

ChangeListenerComponent::ChangeListenerComponent(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

HRESULT ChangeListenerComponent::GetListenerObject(IUnknown** listener) {
  return AnswerObject<ICLYRChangeListenerComponent, 9, IUnknown>(*calls_, listener, Unknown());
}

HRESULT ChangeListenerComponent::CubeChanged(REFGUID cubeId, LONG operation, DATE time) {
  HostCallOutcome call = calls_->Enter<ICLYRCubeChangeListener, 6>(HostArgs(cubeId, operation, time));
  if (call.Fails()) return call.code;
  changes_.Add({cubeId, operation, time});
  return call.Answer(S_OK);
}

NotificationSink::NotificationSink(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

HRESULT NotificationSink::NotifyCube(REFGUID cubeId, ICLYRCubeAdmin* manager, LONG code) {
  HostCallOutcome call = calls_->Enter<ICLYRCubeNotificationSink, 9>(HostArgs(cubeId, manager, code));
  if (call.Fails()) return call.code;
  // A notification carries no time, so its code goes in the operation field and the time is 0.0;
  // the manager is passed to the switch but not recorded.
  notifications_.Add({cubeId, code, 0.0});
  return call.Answer(S_OK);
}

ReportInstanceFactory::ReportInstanceFactory(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state)
    : calls_(std::move(calls)), state_(std::move(state)) {}

HRESULT ReportInstanceFactory::CreateReportInstance(IUnknown* definition, LONG reserved, LONG mode,
                                                    IUnknown* session, IUnknown** instance) {
  HostCallOutcome call =
      calls_->Enter<ICLYRReportInstanceFactory, 8>(HostArgs(definition, reserved, mode, session));
  if (call.Fails()) return call.code;
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  // The result is already null here, so this answer hands out no object, and the state and
  // definition are not looked at.
  if (call.nothing) return call.Answer(S_OK);
  auto state = state_.lock();
  // The factory holds the host's state weakly and does not keep it alive, so a call may come after
  // it is gone.
  if (!state) return E_UNEXPECTED;
  ReportDefinition* own = OwnObject<ReportDefinition>(definition);
  if (own == nullptr) return E_INVALIDARG;
  ReportInstanceSpec spec;
  spec.definitionId = own->ObjectId();
  spec.executionType = ReportInstanceValue::kExecutionCubeReport;
  spec.stateCode = 0;
  // The session is optional: when no UserSession comes back, the spec keeps its default user,
  // whereas an unresolved definition is refused above.
  if (UserSession* user = OwnObject<UserSession>(session)) spec.user = user->Fields();
  *instance = MakeHostObject<ReportInstance>(calls_, state_, spec, own).Detach()->Unknown();
  return call.Answer(S_OK);
}

HRESULT ReportInstanceFactory::GetSecondListenerObject(IUnknown** listener) {
  return AnswerObject<ICLYRReportInstanceFactory, 16, IUnknown>(*calls_, listener, Unknown());
}

HRESULT ReportInstanceFactory::CubeChanged(REFGUID cubeId, LONG operation, DATE time) {
  HostCallOutcome call = calls_->Enter<ICLYRSecondCubeChangeListener, 42>(HostArgs(cubeId, operation, time));
  if (call.Fails()) return call.code;
  changes_.Add({cubeId, operation, time});
  return call.Answer(S_OK);
}

}  // namespace CubeHost
