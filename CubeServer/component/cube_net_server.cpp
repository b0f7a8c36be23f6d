/*
 * Checks arguments and refuses the work: the text form of Init turns its arguments into a host
 * interface and a GUID and passes them to the interface form, which tests the host before the role
 * and ends in a failure code on each path. The class keeps no state of its own, so Process
 * consults no flag and reports the not-initialised error for any non-null context. Uninit
 * accordingly has nothing to give back.
 */
#include "CubeServer/component/cube_net_server.h"

#include "CubeServer/component/component_errors.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/cube_server_interfaces.h"
#include "CubeServer/include/host/host.h"
#include "platform/base/guid_text.h"
#include "platform/com/com_ptr.h"

namespace {

// Text id of the component's name in the log-router library's resource bundle.
constexpr uint32_t kNetServerNameId = 411113;
constexpr std::u16string_view kNetServerDefaultName = u"LYRCOM_C_CUBE_NETSERVER";

}  // namespace

CLYRCubeNetServer::CLYRCubeNetServer() : CComObjectRootEx(ZrSynch::LockCategory::kNetworkServer) {}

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
    // SysStringLen gives 0 for a null BSTR, so a null or empty id passes as GUID_NULL; only a
    // non-empty text that does not parse is refused.
    if (SysStringLen(id) > 0 && !ZrBase::String2Guid(ZrCOM::BstrView(id), parsed)) return E_INVALIDARG;
    ZrCOM::ComPtr<ICLYRHost> hostObject;
    // The query's result is not tested here: an object without ICLYRHost leaves hostObject null,
    // and the other Init answers that with E_INVALIDARG.
    if (host != nullptr) host->QueryInterface(IID_OF<ICLYRHost>(), reinterpret_cast<void**>(hostObject.Receive()));
    return Init(hostObject.Get(), role, &parsed);
  });
}

// Binding the host's object source and cube server comes with the request
// handling; until then a role-49 initialisation is refused with E_NOTIMPL and
// the component stays not initialised.
HRESULT CLYRCubeNetServer::Init(ICLYRHost* host, LONG role, const GUID* /*id*/) {
  return GuardComEntry("CLYRCubeNetServer::Init", [&] {
    if (host == nullptr) return E_INVALIDARG;
    if (role != ComponentRole::kCubeNetServer) return ReportUnsupportedRole(CLSID_LYRCubeNetServer, role);
    return E_NOTIMPL;
  });
}

HRESULT CLYRCubeNetServer::Uninit() { return S_OK; }

HRESULT CLYRCubeNetServer::Process(IUnknown* /*reserved*/, IUnknown* context) {
  return GuardComEntry("CLYRCubeNetServer::Process", [&] {
    if (context == nullptr) return E_POINTER;
    ZrCOM::ObjectLockGuard hold(*this);
    return ReportNotInitialized(CLSID_LYRCubeNetServer, IID_OF<ILYRComponent>(), kNetServerNameId,
                                kNetServerDefaultName);
  });
}

HRESULT CLYRCubeNetServer::InterfaceSupportsErrorInfo(REFIID iid) {
  // S_FALSE is a success code too, so a caller has to compare with S_OK.
  const bool supported =
      iid == IID_OF<ILYRComponent>() || iid == IID_OF<ICLYRComponent>() || iid == IID_OF<ICLYRProcess>();
  return supported ? S_OK : S_FALSE;
}
