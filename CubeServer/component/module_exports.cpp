// The exported entry points of libCubeServer.so. Every other symbol of the
// module is hidden. Each export answers E_UNEXPECTED (CreateCLYRCubeServer:
// null) when the module did not start, and lets no exception out.
#include "CubeServer/component/cube_server.h"
#include "CubeServer/component/module_entry.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/module_exports.h"
#include "platform/com/com_object.h"

#define CUBESERVER_EXPORT extern "C" __attribute__((visibility("default")))

CUBESERVER_EXPORT HRESULT DllCanUnloadNow() {
  if (!ModuleEntry::IsStarted()) return E_UNEXPECTED;
  return ModuleEntry::GetModule().DllCanUnloadNow();
}

CUBESERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!ModuleEntry::IsStarted()) {
    if (object != nullptr) *object = nullptr;
    return E_UNEXPECTED;
  }
  return GuardComEntry("DllGetClassObject", [&] { return ModuleEntry::GetModule().GetClassObject(clsid, iid, object); });
}

CUBESERVER_EXPORT HRESULT DllRegisterServer() {
  if (!ModuleEntry::IsStarted()) return E_UNEXPECTED;
  return GuardComEntry("DllRegisterServer", [] { return ModuleEntry::GetModule().RegisterServer(FALSE_); });
}

// The runtime's result is not passed on: unregistering always answers S_OK.
CUBESERVER_EXPORT HRESULT DllUnregisterServer() {
  if (!ModuleEntry::IsStarted()) return E_UNEXPECTED;
  GuardComEntry("DllUnregisterServer", [] { return ModuleEntry::GetModule().UnregisterServer(); });
  return S_OK;
}

// A plain cube-server component with a reference count of 0 (the caller adds
// the first reference); null when it cannot be made.
CUBESERVER_EXPORT ILYRComponent* CreateCLYRCubeServer() {
  if (!ModuleEntry::IsStarted()) return nullptr;
  try {
    CComObject<CLYRCubeServer>* created = nullptr;
    if (FAILED(CComObject<CLYRCubeServer>::CreateInstance(&created))) return nullptr;
    return static_cast<ILYRComponent*>(created);
  } catch (...) {
    return nullptr;
  }
}
