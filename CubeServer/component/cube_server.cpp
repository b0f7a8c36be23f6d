// CLYRCubeServer: creation, roles, initialisation and shut-down.
#include "CubeServer/component/cube_server.h"

#include <utility>

#include "CubeServer/component/component_errors.h"
#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/host_job.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/server_object.h"
#include "CubeServer/include/scope_guard.h"
#include "platform/base/guid_text.h"
#include "platform/encryption/key_manager.h"

namespace {

// Text id of the component's name in the log-router library's resource bundle.
constexpr uint32_t kCubeServerNameId = 411104;
constexpr std::u16string_view kCubeServerDefaultName = u"LYRCOM_C_CUBE_SERVER";

using ObjectLock = ZrCOM::ObjectLockGuard<CLYRCubeServer>;

}  // namespace

CLYRCubeServer::CLYRCubeServer() : CComObjectRootEx(ZrSynch::LockCategory::kComponent) {}

CLYRCubeServer::~CLYRCubeServer() { Uninit(); }

HRESULT CLYRCubeServer::hReportNotInitialized() {
  return ReportNotInitialized(CLSID_LYRCubeServer, IID_OF<ICLYRCubeServer>(), kCubeServerNameId,
                              kCubeServerDefaultName);
}

CLYRCubeServer::ActiveManager CLYRCubeServer::hActiveManager() {
  ActiveManager active;
  // With a pass the state is read without the object lock. Without one the lock is taken instead;
  // the changes to manager_ and initialised_ in Init and Uninit are made under that lock, so the
  // slow path cannot see one half done.
  if (const ZrSynch::ReadGate::Pass pass = managerGate_.Enter()) {
    hReadActiveManager(active);
    return active;
  }
  ObjectLock hold(*this);
  hReadActiveManager(active);
  return active;
}

void CLYRCubeServer::hReadActiveManager(ActiveManager& active) {
  // hStartManager attaches the manager before starting it, so a non-null manager_ alone does not
  // mean it is ready. `active` then stays empty, which callers report as not initialised.
  if (!initialised_ || !manager_) return;
  // Either a pin or, when none is to be had, a counted reference keeps the manager alive for as
  // long as the caller keeps `active`.
  active.pin_ = managerPins_.PinUnderLock();
  if (!active.pin_) active.held_ = manager_;
  active.manager_ = manager_.Get();
}

void CLYRCubeServer::hRetireManager(uint32_t ticket, ZrCOM::ComPtr<ICubeManager> manager) {
  // The component's reference is handed over with the ticket instead of being dropped here,
  // because a caller holding a pin has no reference of its own. The lambda is mutable so that it
  // can reset the pointer it owns.
  managerPins_.Retire(ticket, [manager = std::move(manager)]() mutable { manager.Reset(); });
}

// Gives the manager even while it is starting or after its start failed, unlike hActiveManager,
// which also asks for initialised_.
ZrCOM::ComPtr<ICubeManager> CLYRCubeServer::hAttachedManager() {
  ObjectLock hold(*this);
  return manager_;
}

HRESULT CLYRCubeServer::GetRole(LONG* role) {
  if (role == nullptr) return E_POINTER;
  ObjectLock hold(*this);
  *role = ComponentRole::kCubeServer;
  return S_OK;
}

HRESULT CLYRCubeServer::get_Role(LONG* role) { return GetRole(role); }

HRESULT CLYRCubeServer::Init(IUnknown* host, LONG role, BSTR id) {
  return GuardComEntry("CLYRCubeServer::Init", [&] {
    GUID parsed = GUID_NULL;
    if (SysStringLen(id) > 0 && !ZrBase::String2Guid(ZrCOM::BstrView(id), parsed)) return E_INVALIDARG;
    ZrCOM::ComPtr<ICLYRHost> hostObject;
    if (host != nullptr) host->QueryInterface(IID_OF<ICLYRHost>(), reinterpret_cast<void**>(hostObject.Receive()));
    return Init(hostObject.Get(), role, &parsed);
  });
}

HRESULT CLYRCubeServer::Init(ICLYRHost* host, LONG role, const GUID* /*id*/) {
  return GuardComEntry("CLYRCubeServer::Init", [&] {
    if (host == nullptr) return E_INVALIDARG;
    if (role != ComponentRole::kCubeServer) return ReportUnsupportedRole(CLSID_LYRCubeServer, role);
    return hInit(host);
  });
}

HRESULT CLYRCubeServer::hInit(ICLYRHost* host) {
  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  HRESULT hr = host->GetProjectSettings(settings.Receive());
  if (FAILED(hr)) return hr;
  if (!settings) return E_UNEXPECTED;
  ZrCOM::ComPtr<ICLYRServerObject> server;
  hr = settings->GetServerObject(server.Receive());
  if (FAILED(hr)) return hr;
  if (!server) return E_UNEXPECTED;
  hTakeKeyManager(server.Get());

  bool started = false;
  hr = hStartManager(host, started);
  // S_OK with `started` false means that another Init has started the manager or is doing so; the
  // listener is then not told a second time.
  if (hr != S_OK || !started) return hr;
  return hNotifyCubesLoaded(host);
}

// Every initialisation hands the host's key manager to the module globals. A
// host that gives none leaves the one held before in place: other projects'
// encrypted files still need it.
void CLYRCubeServer::hTakeKeyManager(ICLYRServerObject* server) {
  ModuleGlobals* globals = ModuleGlobalsHolder::Get();
  if (globals == nullptr) return;
  KeyManager::KeyManager* keyManager = nullptr;
  const HRESULT hr = server->GetKeyManager(&keyManager);
  // A pointer that comes along with a failure code is still released. The failure is only logged,
  // and initialisation goes on.
  if (FAILED(hr) || keyManager == nullptr) {
    if (keyManager != nullptr) keyManager->Release();
    globals->CubeServerError().Log("Cube server: Fail to get key manager");
    return;
  }
  if (FAILED(globals->SetKeyManager(keyManager))) globals->CubeServerError().Log("Cube server: Fail to set key manager");
}

// Creates and starts the project's manager unless the component is
// initialised or another Init is starting one (then S_OK, started false). A
// manager left attached by a failed start is shut down and released first.
HRESULT CLYRCubeServer::hStartManager(ICLYRHost* host, bool& started) {
  started = false;
  ZrCOM::ComPtr<ICubeManager> failedBefore;
  uint32_t ticket = 0;
  {
    ObjectLock hold(*this);
    if (initialised_ || initialising_) return S_OK;
    // The object lock is not held while the manager starts, so this flag keeps a second Init from
    // starting another one meanwhile.
    initialising_ = true;
    const ZrSynch::ReadGate::Change change(managerGate_);
    // The pointer is taken and the pins are closed under one lock and one gate change, so the
    // ticket belongs to exactly the manager being removed.
    failedBefore = std::move(manager_);
    ticket = managerPins_.CloseUnderLock();
  }
  // Clears the flag on every way out, exceptions included. The lock taken at the end of this
  // function is declared later and so is released before this guard takes it again.
  ScopeGuard finished([this] {
    ObjectLock hold(*this);
    initialising_ = false;
  });
  if (failedBefore) {
    failedBefore->Uninit();
    hRetireManager(ticket, std::move(failedBefore));
  }

  ZrCOM::ComPtr<ICubeManager> manager;
  HRESULT hr = CreateCubeManager(manager.Receive());
  // Lack of memory is returned as it is; other failures are logged with their code below and
  // reached by the caller as the not-initialised error.
  if (hr == E_OUTOFMEMORY) return E_OUTOFMEMORY;
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    {
      ObjectLock hold(*this);
      const ZrSynch::ReadGate::Change change(managerGate_);
      // Attached before Init runs, so that an Uninit during the start finds this manager and can
      // shut it down. Requests do not get it yet, since initialised_ is still false.
      manager_ = manager;
    }
    hr = manager->Init(host);
  }
  // A manager whose Init failed stays in manager_; the next hStartManager or Uninit takes it out
  // and shuts it down.
  if (FAILED(hr)) {
    if (ModuleGlobals* globals = ModuleGlobalsHolder::Get()) {
      globals->CubeServerError().LogRecord(hr, "Error while initializing CubeManager");
    }
    return hReportNotInitialized();
  }
  ObjectLock hold(*this);
  // The local reference keeps this manager's address from being reused, so equal pointers do mean
  // the same manager.
  if (manager_.Get() != manager.Get()) return hReportNotInitialized();  // an Uninit took it meanwhile
  const ZrSynch::ReadGate::Change change(managerGate_);
  initialised_ = true;
  started = true;
  return S_OK;
}

// Tells the host's cube-change listener that the cubes are loaded.
HRESULT CLYRCubeServer::hNotifyCubesLoaded(ICLYRHost* host) {
  ZrCOM::ComPtr<IUnknown> component;
  // Compared with S_OK, so other success codes count as failure too. The manager is already
  // running by now: E_NOINTERFACE from here reaches Init's caller, but the component stays
  // initialised.
  if (host->GetComponentByNumber(HostComponent::kChangeListener, component.Receive()) != S_OK || !component) {
    return E_NOINTERFACE;
  }
  ZrCOM::ComPtr<ICLYRChangeListenerComponent> listenerComponent;
  if (component.As(&listenerComponent) != S_OK) return E_NOINTERFACE;
  ZrCOM::ComPtr<IUnknown> listenerObject;
  if (listenerComponent->GetListenerObject(listenerObject.Receive()) != S_OK || !listenerObject) return E_NOINTERFACE;
  ZrCOM::ComPtr<ICLYRCubeChangeListener> listener;
  if (listenerObject.As(&listener) != S_OK) return E_NOINTERFACE;
  listener->CubeChanged(GUID_NULL, CubeChange::kCubesLoaded, 0.0);
  return S_OK;
}

HRESULT CLYRCubeServer::Uninit() {
  return GuardComEntry("CLYRCubeServer::Uninit", [&] {
    ZrCOM::ComPtr<ICubeManager> leaving;
    uint32_t ticket = 0;
    {
      ObjectLock hold(*this);
      // From this change on new requests are refused. A repeated call finds no manager and returns
      // S_OK, so the destructor can call Uninit whether or not it ran before.
      const ZrSynch::ReadGate::Change change(managerGate_);
      initialised_ = false;
      leaving = std::move(manager_);
      ticket = managerPins_.CloseUnderLock();
    }
    if (leaving) {
      // Runs outside the lock, so other threads get their not-initialised answer at once instead
      // of waiting for the shut-down. The object itself outlives this call until its retirement
      // releases it.
      leaving->Uninit();
      hRetireManager(ticket, std::move(leaving));
    }
    return S_OK;
  });
}

HRESULT CLYRCubeServer::InterfaceSupportsErrorInfo(REFIID iid) {
  const bool supported = iid == IID_OF<ILYRCubeSource>() || iid == IID_OF<ICLYRCubeServer>() ||
                         iid == IID_OF<ICLYRComponent>() || iid == IID_OF<ICLYRProcess>() ||
                         iid == IID_OF<ILYRComponent>();
  return supported ? S_OK : S_FALSE;
}

HRESULT CLYRCubeServer::GetCubeAdmin(ICLYRCubeAdmin** admin) {
  return GuardComEntry("CLYRCubeServer::GetCubeAdmin", [&] {
    if (admin == nullptr) return E_POINTER;
    *admin = nullptr;
    ZrCOM::ComPtr<ICubeManager> manager;
    {
      ObjectLock hold(*this);
      if (!initialised_) return hReportNotInitialized();
      // A counted reference taken under the lock, so the call below can run without the lock while
      // an Uninit detaches the manager.
      manager = manager_;
    }
    return manager ? manager->GetCubeAdmin(admin) : S_OK;
  });
}

HRESULT CLYRCubeServer::RefreshSettings(IUnknown* first, ICLYRServerConfiguration* configuration) {
  return GuardComEntry("CLYRCubeServer::RefreshSettings", [&] {
    // Must stay in scope until the call returns: its pin or reference is what keeps the manager
    // alive.
    const ActiveManager manager = hActiveManager();
    if (!manager) return hReportNotInitialized();
    return manager->RefreshSettings(first, configuration);
  });
}

HRESULT CLYRCubeServer::Process(IUnknown* /*reserved*/, IUnknown* job) {
  return GuardComEntry("CLYRCubeServer::Process", [&] {
    if (job == nullptr) return E_POINTER;
    // One read of the manager serves the whole request.
    const ActiveManager manager = hActiveManager();
    if (!manager) return hReportNotInitialized();
    ZrCOM::ComPtr<ICLYRHostJob> hostJob;
    HRESULT hr = QueryInterfaceOf(job, hostJob.Receive());
    if (FAILED(hr)) return hr;
    ZrCOM::ComPtr<IUnknown> object;
    hr = hostJob->GetReportInstance(object.Receive());
    if (FAILED(hr)) return hr;
    if (!object) return E_UNEXPECTED;
    ZrCOM::ComPtr<ICLYRReportInstance> instance;
    hr = object.As(&instance);
    if (FAILED(hr)) return hr;
    // Both arguments are borrowed pointers, valid because `instance` and `manager` live until this
    // call has returned.
    return hProcessReportInstance(instance.Get(), manager.Get());
  });
}
