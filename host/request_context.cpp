/*
 * Builds a process context in a fixed order: create it, give it an empty request message, switch
 * it to reading, then attach the session. ServedRequest makes one on construction, hands it to its
 * scoped member, and later reads the errors from the context's reply message.
 */
#include "host/request_context.h"

#include "CubeServer/component/process_context.h"

namespace CubeHost {

HRESULT MakeRequestContext(IUnknown* session, ICLYRProcessContext** context) {
  if (context == nullptr) return E_POINTER;
  *context = nullptr;
  CComObject<CLYRProcessContext>* created = nullptr;
  HRESULT hr = CLYRProcessContext::Create(&created);
  if (FAILED(hr)) return hr;
  // `held` releases the context on any early return; the caller's pointer therefore needs the
  // AddRef at the end.
  ZrCOM::ComPtr<CLYRProcessContext> held = ZrCOM::ComPtr<CLYRProcessContext>::Attach(created);
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> request;
  hr = ZrMessage::CreateWriteMessage(request.Receive());
  if (SUCCEEDED(hr)) hr = held->InitWithRequestMessage(0, request.Get(), nullptr, nullptr, GUID_NULL);
  if (SUCCEEDED(hr)) hr = held->RequestToReadMessage();
  if (SUCCEEDED(hr)) hr = held->PutSession(session);
  if (FAILED(hr)) return hr;
  *context = held->GetContextInterface();
  (*context)->AddRef();
  return S_OK;
}

namespace {

ZrCOM::ComPtr<ICLYRProcessContext> NewContext(IUnknown* session) {
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  if (FAILED(MakeRequestContext(session, context.Receive()))) context.Reset();
  return context;
}

}  // namespace

// context_ is declared before serving_, so it is built first and outlives it.
ServedRequest::ServedRequest(IUnknown* session) : context_(NewContext(session)), serving_(context_.Get()) {}

HRESULT ServedRequest::PackedErrors(std::vector<PackedError>& errors) const {
  errors.clear();
  if (!context_) return E_UNEXPECTED;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> reply;
  const HRESULT hr = context_->GetReplyMessage(reply.Receive());
  if (FAILED(hr) || !reply) return hr;
  return ReadPackedErrors(reply.Get(), errors);
}

}  // namespace CubeHost
