// No exception leaves a COM entry point: each runs its body through
// GuardComEntry, which turns an escaping exception into a status code and
// logs it ("KPL_EXCEPTION_CAUGHT" for a ZrBase::Message or a standard
// exception, "KPL_UNKNOWN_EXCEPTION_CAUGHT" for anything else):
//
//   HRESULT CThing::DoIt(LONG value) {
//     return GuardComEntry("CThing::DoIt", [&] { return hDoIt(value); });
//   }
#pragma once

#include <exception>

#include "platform/com/types.h"

// Logs the exception; E_OUTOFMEMORY for an allocation failure, else E_FAIL.
HRESULT ComEntryFailed(const char* where, std::exception_ptr failure) noexcept;

template <class Body>
HRESULT GuardComEntry(const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ComEntryFailed(where, std::current_exception());
  }
}
