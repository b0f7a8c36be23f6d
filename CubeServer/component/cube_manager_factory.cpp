// The one road by which the component gets a cube manager.
#include <mutex>
#include <utility>

#include "CubeServer/include/cube_manager_seam.h"

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

CubeManagerFactory& InstalledFactory() {
  static CubeManagerFactory factory;
  return factory;
}

// This build of the module holds no manager of its own.
HRESULT BuiltInFactory(ICubeManager** manager) {
  *manager = nullptr;
  return E_NOTIMPL;
}

}  // namespace

HRESULT CreateCubeManager(ICubeManager** manager) {
  if (manager == nullptr) return E_POINTER;
  *manager = nullptr;
  CubeManagerFactory factory;
  {
    std::lock_guard<std::mutex> hold(FactoryMutex());
    factory = InstalledFactory();
  }
  return factory ? factory(manager) : BuiltInFactory(manager);
}

CubeManagerFactory SetCubeManagerFactory(CubeManagerFactory factory) {
  std::lock_guard<std::mutex> hold(FactoryMutex());
  return std::exchange(InstalledFactory(), std::move(factory));
}
