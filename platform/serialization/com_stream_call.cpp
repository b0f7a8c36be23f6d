/*
 * Leaves the text of a failed stream call where COM's GetErrorInfo finds it. If a step fails the
 * text is dropped silently, since the status code still reports the failure.
 */
#include "platform/serialization/com_stream_call.h"

namespace ZrCOMSerialization {

namespace detail {

void SetStreamError(REFIID iid, const std::u16string& text) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return;
  create->SetGUID(iid);
  create->SetSource(u"ZrCOMSerialization");
  create->SetDescription(text.c_str());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(QueryInterfaceOf(create, &info))) {
    SetErrorInfo(0, info);
    // SetErrorInfo takes its own reference, so the local ones are given up.
    info->Release();
  }
  create->Release();
}

}  // namespace detail

}  // namespace ZrCOMSerialization
