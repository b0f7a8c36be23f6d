// First bodies of manager operations whose own source files come later. Each
// does the least that keeps the manager's life cycle sound. They are weak
// definitions: an operation's real body replaces its first body at link time;
// remove a body here once its real one is in.
#include "CubeServer/manager/cube_manager.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// --- publishing ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CopyReportObjects(ICLYRReportInstance* /*source*/,
                                                                 ICLYRReportInstance* /*target*/, LONG /*mode*/) {
  return E_NOTIMPL;
}

// --- cube operations ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::PageInCubeInst(CLYRCubeInst* /*instance*/,
                                                              ICLYRReportInstance** reportInstance,
                                                              bool /*allowSwap*/, bool /*startList*/,
                                                              const GUID& /*context*/, const GUID& /*value*/) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hLoadRemoteCubeInfo(const GUID& /*cubeId*/,
                                                                   const std::u16string& /*nodeDirectory*/) {
  return E_NOTIMPL;
}

// --- deferred deletions of the cluster ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CleanUpDeletedCubes(bool /*checkAge*/) { return S_OK; }

// --- admin ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeAdmin(ICLYRCubeAdmin** admin) {
  if (admin == nullptr) return E_POINTER;
  *admin = nullptr;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeInfos(BSTR /*cubeId*/, IUnknown* /*caller*/,
                                                            ILYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetGeneralCubeInfo(IUnknown** generalCubeInfo) {
  if (generalCubeInfo == nullptr) return E_POINTER;
  *generalCubeInfo = nullptr;
  return E_NOTIMPL;
}
