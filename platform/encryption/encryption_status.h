// Turning the failures of the stream encryption functions into their status
// code and message (internal to the encryption library).
#pragma once

#include <new>
#include <string>

#include "platform/base/message.h"
#include "platform/com/types.h"

namespace ZrCOMShared::encryption_detail {

// Fills `error` (when given) with `text` and its arguments; returns `status`.
template <class... Arguments>
HRESULT Fail(ZrBase::Message* error, HRESULT status, std::u16string text, const Arguments&... arguments) {
  if (error != nullptr) {
    ZrBase::Message message(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(status), std::move(text));
    ((message << arguments), ...);
    *error = std::move(message);
  }
  return status;
}

// The status of a thrown message: its own id when that is a failure code,
// the Windows error behind a file-layer message, else E_FAIL. The message
// itself goes into `error`.
HRESULT FromMessage(const ZrBase::Message& thrown, ZrBase::Message* error);

// Runs `body` (which returns a status) and turns what it throws into the
// status and message of the failure.
template <class Body>
HRESULT Guarded(const char16_t* operation, ZrBase::Message* error, Body&& body) {
  try {
    return body();
  } catch (const ZrBase::Message& failure) {
    return FromMessage(failure, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, E_OUTOFMEMORY, u"%1: out of memory.", operation);
  }
}

}  // namespace ZrCOMShared::encryption_detail
