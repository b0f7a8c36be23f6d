/*
 * Binds the component to the host's object source and cube server, then answers serialized
 * requests with them. Init fetches both by role and sets the flag that Process checks; Uninit
 * clears the flag and drops both. Process takes its own references under the object lock and hands
 * them to Serve, which unpacks the request's context, reads the header, opens the response stream
 * and lets NetServerRequest::Dispatch run the operation. A request already in Serve therefore
 * carries on with the objects it started with, even when Uninit runs meanwhile.
 */
#include "CubeServer/component/cube_net_server.h"

#include "CubeServer/component/component_errors.h"
#include "CubeServer/component/cube_net_server_request.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/process_context.h"
#include "CubeServer/include/scope_guard.h"
#include "platform/log/log_router.h"
#include "platform/messages/messages.h"
#include "platform/base/guid_text.h"
#include "platform/com/com_ptr.h"

namespace {

// Text id of the component's name in the log-router library's resource bundle.
constexpr uint32_t kNetServerNameId = 411113;
constexpr std::u16string_view kNetServerDefaultName = u"LYRCOM_C_CUBE_NETSERVER";

}  // namespace

CLYRCubeNetServer::CLYRCubeNetServer() : CComObjectRootEx(ZrSynch::LockCategory::kNetworkServer) {}

CLYRCubeNetServer::~CLYRCubeNetServer() { Uninit(); }

HRESULT CLYRCubeNetServer::GetRole(LONG* role) {
  if (role == nullptr) return E_POINTER;
  ZrCOM::ObjectLockGuard hold(*this);
  *role = ComponentRole::kCubeNetServer;
  return S_OK;
}

HRESULT CLYRCubeNetServer::get_Role(LONG* role) { return GetRole(role); }

HRESULT CLYRCubeNetServer::Init(IUnknown* host, LONG role, BSTR id) {
  return GuardComEntry("CLYRCubeNetServer::Init", [&] {
    GUID parsed = GUID_NULL;
    // An empty or null id is accepted and leaves GUID_NULL; only text that is present but does not
    // parse is refused.
    if (SysStringLen(id) > 0 && !ZrBase::String2Guid(ZrCOM::BstrView(id), parsed)) return E_INVALIDARG;
    ZrCOM::ComPtr<ICLYRHost> hostObject;
    // The query's result is not tested here: without the interface hostObject stays null, and the
    // overload called below answers that with E_INVALIDARG.
    if (host != nullptr) host->QueryInterface(IID_OF<ICLYRHost>(), reinterpret_cast<void**>(hostObject.Receive()));
    return Init(hostObject.Get(), role, &parsed);
  });
}

HRESULT CLYRCubeNetServer::Init(ICLYRHost* host, LONG role, const GUID* /*id*/) {
  return GuardComEntry("CLYRCubeNetServer::Init", [&] {
    if (host == nullptr) return E_INVALIDARG;
    if (role != ComponentRole::kCubeNetServer) return ReportUnsupportedRole(CLSID_LYRCubeNetServer, role);
    // The lock is held until both objects are bound, so a second Init on another thread waits here
    // and then finds the flag set.
    ZrCOM::ObjectLockGuard hold(*this);
    if (initialised_) return S_OK;
    ZrCOM::ComPtr<IUnknown> component;
    HRESULT hr = host->GetComponentByRole(ComponentRole::kObjectSource, component.Receive());
    if (FAILED(hr)) return hr;
    if (!component) return E_NOINTERFACE;
    hr = component.As(&objectSource_);
    if (FAILED(hr) || !objectSource_) return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = host->GetComponentByRole(ComponentRole::kCubeServer, component.Receive());
    if (FAILED(hr)) return hr;
    if (!component) return E_NOINTERFACE;
    hr = component.As(&cubeSource_);
    if (FAILED(hr) || !cubeSource_) return FAILED(hr) ? hr : E_NOINTERFACE;
    // Set last, once both members are filled. A failure above can leave objectSource_ filled, but
    // with the flag still false Process refuses requests and a later Init binds both again.
    initialised_ = true;
    return S_OK;
  });
}

HRESULT CLYRCubeNetServer::Uninit() {
  // Declared before the lock guard and so destroyed after it: the swapped-out references are
  // released once the lock is free, and whatever their release sets off does not run under it.
  ZrCOM::ComPtr<ILYRCubeSource> cubeSource;
  ZrCOM::ComPtr<ICLYRNetObjectSource> objectSource;
  ZrCOM::ObjectLockGuard hold(*this);
  initialised_ = false;
  cubeSource.Swap(cubeSource_);
  objectSource.Swap(objectSource_);
  return S_OK;
}

HRESULT CLYRCubeNetServer::Process(IUnknown* /*reserved*/, IUnknown* context) {
  return GuardComEntry("CLYRCubeNetServer::Process", [&] {
    if (context == nullptr) return E_POINTER;
    ZrCOM::ComPtr<ILYRCubeSource> cubeSource;
    ZrCOM::ComPtr<ICLYRNetObjectSource> objectSource;
    {
      ZrCOM::ObjectLockGuard hold(*this);
      if (!initialised_) {
        return ReportNotInitialized(CLSID_LYRCubeNetServer, IID_OF<ILYRComponent>(), kNetServerNameId,
                                    kNetServerDefaultName);
      }
      cubeSource = cubeSource_;
      objectSource = objectSource_;
    }
    return Serve(context, cubeSource.Get(), objectSource.Get());
  });
}

HRESULT CLYRCubeNetServer::Serve(IUnknown* contextObject, ILYRCubeSource* cubeSource,
                                 ICLYRNetObjectSource* objectSource) {
  ZrCOM::ComPtr<ICLYRProcessContext> context;
  HRESULT hr = contextObject->QueryInterface(IID_OF<ICLYRProcessContext>(), reinterpret_cast<void**>(context.Receive()));
  if (FAILED(hr)) return hr;
  if (!context) return E_NOINTERFACE;
  ZrCOM::ComPtr<IUnknown> session;
  hr = context->GetSession(session.Receive());
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ZrMessage::ICLYRReadMessage> read;
  hr = context->GetReadMessage(read.Receive());
  if (FAILED(hr)) return hr;
  ZrCOM::ComPtr<ZrMessage::ICLYRWriteMessage> output;
  hr = context->GetOutputMessage(output.Receive());
  if (FAILED(hr)) return hr;
  // Without a message to read or one to answer into there is nothing to do, which counts as
  // success.
  if (!read || !output) return S_OK;

  ZrCOM::ComPtr<ICLYRReadBlockStream> in;
  hr = read->GetReadStream(in.Receive());
  if (FAILED(hr)) return hr;
  if (!in) return S_OK;
  // `out` stays null until the write stream is open. The header is read first, so a request whose
  // header cannot be read returns before the output message is touched.
  NetServerRequest::Request request{cubeSource, objectSource, session.Get(), in.Get(), nullptr, {}};
  hr = NetServerRequest::ReadHeader(*in.Get(), request.header);
  if (FAILED(hr)) return hr;

  // From here on the output message is finished however the request ends.
  ScopeGuard finish([&] { output->Finish(); });
  ZrCOM::ComPtr<ICLYRWriteBlockStream> out;
  hr = output->GetWriteStream(out.Receive());
  if (FAILED(hr)) return hr;
  if (!out) return E_UNEXPECTED;
  request.out = out.Get();
  // Declared last, so it ends first: the thread's context is put back before the stream reference
  // is released and output->Finish() runs.
  ZrLogRouter::ScopedLYRProcessContext serving(context.Get());
  return NetServerRequest::Dispatch(request);
}

HRESULT CLYRCubeNetServer::InterfaceSupportsErrorInfo(REFIID iid) {
  const bool supported =
      iid == IID_OF<ILYRComponent>() || iid == IID_OF<ICLYRComponent>() || iid == IID_OF<ICLYRProcess>();
  return supported ? S_OK : S_FALSE;
}
