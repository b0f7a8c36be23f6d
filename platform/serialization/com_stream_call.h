// How the COM stream adapters run a native stream operation (internal): the
// stream exceptions become their status codes, with the text left in the
// thread's error information.
#pragma once

#include <new>
#include <string>

#include "platform/base/message.h"
#include "platform/com/error_info.h"
#include "platform/com/types.h"

namespace ZrCOMSerialization::detail {

// Sets the calling thread's error information to `text`, for interface `iid`.
void SetStreamError(REFIID iid, const std::u16string& text);

// Runs `call` on the attached stream: E_UNEXPECTED without one, S_OK when
// `call` returns, the failure's code when it throws.
template <class Stream, class Call>
HRESULT RunOnStream(REFIID iid, Stream* stream, Call&& call) {
  if (stream == nullptr) {
    SetStreamError(iid, u"No block stream is attached to the adapter.");
    return E_UNEXPECTED;
  }
  try {
    return call(*stream);
  } catch (const ZrBase::Message& failure) {
    SetStreamError(iid, failure.GetFullText());
    const auto code = static_cast<HRESULT>(failure.GetID());
    return code < 0 ? code : E_FAIL;
  } catch (const std::bad_alloc&) {
    SetStreamError(iid, u"Out of memory in a block stream.");
    return E_OUTOFMEMORY;
  } catch (...) {
    SetStreamError(iid, u"An unknown failure in a block stream.");
    return E_UNEXPECTED;
  }
}

}  // namespace ZrCOMSerialization::detail
