// The common shapes of a host operation: enter the switch, then give a value,
// a text or an object, or do a setter's work. Each answers the switch's
// injected code where one is set (see host_call_switch.h).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "host/host_call_switch.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace CubeHost {

template <class Interface, int32_t Operation, class T>
HRESULT AnswerValue(HostCallSwitch& calls, T* out, const T& value, HostArguments arguments = {}) {
  HostCallOutcome call = calls.Enter<Interface, Operation>(arguments);
  if (call.Fails()) return call.code;
  if (out == nullptr) return E_POINTER;
  *out = value;
  return call.Answer(S_OK);
}

// A new BSTR copy of `text` for the caller to free.
HRESULT CopyText(std::u16string_view text, BSTR* out);

template <class Interface, int32_t Operation>
HRESULT AnswerText(HostCallSwitch& calls, BSTR* out, std::u16string_view text, HostArguments arguments = {}) {
  HostCallOutcome call = calls.Enter<Interface, Operation>(arguments);
  if (call.Fails()) return call.code;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (HRESULT hr = CopyText(text, out); FAILED(hr)) return hr;
  return call.Answer(S_OK);
}

// `object` may be null (S_OK with null). The switch's "nothing" gives null too.
template <class Interface, int32_t Operation, class Out>
HRESULT AnswerObject(HostCallSwitch& calls, Out** out, Out* object, HostArguments arguments = {}) {
  HostCallOutcome call = calls.Enter<Interface, Operation>(arguments);
  if (call.Fails()) return call.code;
  if (out == nullptr) return E_POINTER;
  *out = call.nothing ? nullptr : object;
  if (*out != nullptr) (*out)->AddRef();
  return call.Answer(S_OK);
}

// A setter: stores `value` into `field` under `mutex`.
template <class Interface, int32_t Operation, class T>
HRESULT StoreValue(HostCallSwitch& calls, std::mutex& mutex, T& field, const T& value, HostArguments arguments) {
  HostCallOutcome call = calls.Enter<Interface, Operation>(arguments);
  if (call.Fails()) return call.code;
  std::lock_guard lock(mutex);
  field = value;
  return call.Answer(S_OK);
}

}  // namespace CubeHost
