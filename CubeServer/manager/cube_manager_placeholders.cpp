// Placeholder bodies of the manager operations whose own source files come with the
// cluster and the administrators' interfaces. Each does the least a single
// node needs. They are weak definitions: an operation's real body replaces its
// first body at link time; remove a body here once its real one is in.
#include <string>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// --- the cluster ---

// Deletions are deferred only while other nodes are known; a single node has
// none to clean up.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CleanUpDeletedCubes(bool /*checkAge*/) { return S_OK; }

// --- operations over the instances of a cube and over the look-up table ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CubeOp(const GUID& /*cubeKey*/, ULONG /*opCode*/,
                                                      ICLYRCubeInfos* /*collection*/, IUnknown* /*context*/,
                                                      const GUID* /*selector*/) {
  return S_OK;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::LKUPOp(LONG /*opCode*/, bool requireInitialised,
                                                      IUnknown* /*context*/, const GUID* /*filter*/) {
  ZrCOM::ObjectLockGuard hold(*this);
  return requireInitialised && !initialised_ ? KPL_CUBEMANANGER_NOT_INITIALIZED : S_OK;
}

// --- the administrators' interfaces ---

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
