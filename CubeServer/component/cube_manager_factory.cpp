// The one road by which the component gets a cube manager.
#include <mutex>
#include <utility>

#include "CubeServer/include/cube_manager_seam.h"
#include "CubeServer/manager/cube_manager.h"
#include "platform/com/com_object.h"
#include "platform/synch/mutex.h"

namespace {

// A function-local static is built on first use, so a factory can be installed even while other
// files' static objects are still being constructed.
ZrSynch::Mutex& FactoryMutex() {
  static ZrSynch::Mutex mutex{ZrSynch::LockCategory::kLeaf};
  return mutex;
}

CubeManagerFactory& InstalledFactory() {
  static CubeManagerFactory factory;
  return factory;
}

// The module's own manager, not yet initialised.
HRESULT BuiltInFactory(ICubeManager** manager) {
  *manager = nullptr;
  CComObject<CLYRCubeManager>* created = nullptr;
  const HRESULT hr = CComObject<CLYRCubeManager>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  *manager = static_cast<ICubeManager*>(created);
  (*manager)->AddRef();
  return S_OK;
}

}  // namespace

HRESULT CreateCubeManager(ICubeManager** manager) {
  if (manager == nullptr) return E_POINTER;
  *manager = nullptr;
  CubeManagerFactory factory;
  {
    // The factory is copied under the lock and called after it is released, so creating a manager
    // never runs with this mutex held.
    std::lock_guard<ZrSynch::Mutex> hold(FactoryMutex());
    factory = InstalledFactory();
  }
  return factory ? factory(manager) : BuiltInFactory(manager);
}

CubeManagerFactory SetCubeManagerFactory(CubeManagerFactory factory) {
  std::lock_guard<ZrSynch::Mutex> hold(FactoryMutex());
  // The previous factory goes back to the caller, who can reinstall it later; an empty one makes
  // CreateCubeManager use BuiltInFactory again.
  return std::exchange(InstalledFactory(), std::move(factory));
}
