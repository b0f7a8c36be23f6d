/*
 * Answers requests for the project settings and for components, looked up by role or by number.
 * Both component methods run through AnswerComponent, which asks the switch first and then lets
 * Component search the registered components before the built-in ones. The host state is held by a
 * weak link, locked for the length of each look-up.
 */
#include "host/host_root.h"

#include "host/change_listeners.h"
#include "host/host_answers.h"
#include "host/object_source.h"
#include "host/project_settings.h"

namespace CubeHost {

HostRoot::HostRoot(std::shared_ptr<HostCallSwitch> calls, std::weak_ptr<HostState> state)
    : calls_(std::move(calls)), state_(std::move(state)) {}

IUnknown* HostRoot::FindInterface(REFIID riid) {
  return riid == IID_OF<ICLYRHost>() ? static_cast<ICLYRHost*>(this) : nullptr;
}

// The state is checked before the switch is entered, so a call after the state is gone is neither
// counted nor logged.
HRESULT HostRoot::GetProjectSettings(ICLYRProjectSettings** settings) {
  auto state = state_.lock();
  if (!state) return E_UNEXPECTED;
  return AnswerObject<ICLYRHost, 4, ICLYRProjectSettings>(*calls_, settings, state->settings.Get());
}

ZrCOM::ComPtr<IUnknown> HostRoot::Component(LONG key, bool byRole) const {
  auto state = state_.lock();
  if (!state) return {};
  {
    // Held for the map look-up only. A registered entry wins over the built-in component with the
    // same key, on both roads, and even a null entry ends the search.
    std::shared_lock lock(state->mutex);
    if (const auto found = state->components.find(key); found != state->components.end()) return found->second;
  }
  switch (key) {
    case HostComponent::kObjectSource:
      // Reached by role only; by number the answer is empty, which the caller turns into
      // E_INVALIDARG.
      return byRole && state->objectSource ? ZrCOM::ComPtr<IUnknown>(state->objectSource->Unknown())
                                           : ZrCOM::ComPtr<IUnknown>();
    case HostComponent::kReportInstanceFactory:
      // Both roads reach the factory: it also gives the second change listener.
      return state->reportInstanceFactory ? ZrCOM::ComPtr<IUnknown>(state->reportInstanceFactory->Unknown())
                                          : ZrCOM::ComPtr<IUnknown>();
    case HostComponent::kNotificationSink:
      return byRole && state->notificationSink ? ZrCOM::ComPtr<IUnknown>(state->notificationSink->Unknown())
                                               : ZrCOM::ComPtr<IUnknown>();
    case HostComponent::kChangeListener:
      // The reverse of the cases above: reached by number only.
      return !byRole && state->changeListener ? ZrCOM::ComPtr<IUnknown>(state->changeListener->Unknown())
                                              : ZrCOM::ComPtr<IUnknown>();
    default:
      return {};
  }
}

template <int32_t Operation>
HRESULT HostRoot::AnswerComponent(LONG key, IUnknown** component) {
  HostCallOutcome call = calls_->Enter<ICLYRHost, Operation>(HostArgs(key));
  if (call.Fails()) return call.code;
  if (component == nullptr) return E_POINTER;
  *component = nullptr;
  // Comes before the look-up, so even an unknown key succeeds with null here.
  if (call.nothing) return call.Answer(S_OK);
  // Operation 5 is the look-up by role; 14, the other one used, makes byRole false.
  ZrCOM::ComPtr<IUnknown> found = Component(key, Operation == 5);
  // An injected positive code is dropped here, since the call did not do its work.
  if (!found) return E_INVALIDARG;
  *component = found.Detach();
  return call.Answer(S_OK);
}

HRESULT HostRoot::GetComponentByRole(LONG role, IUnknown** component) { return AnswerComponent<5>(role, component); }

HRESULT HostRoot::GetComponentByNumber(LONG number, IUnknown** component) {
  return AnswerComponent<14>(number, component);
}

}  // namespace CubeHost
