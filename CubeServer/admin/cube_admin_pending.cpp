// Admin slots that are not built yet: each answers E_NOTIMPL with its out
// values cleared.
#include "CubeServer/manager/cube_manager.h"

namespace {

template <class T>
HRESULT NotYet(T** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace

HRESULT CLYRCubeManager::GetAllCubeInfos(LONG, LONG, LONG, ICLYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetCubeInfo(REFGUID, LONG, ICLYRCubeInfo** info) { return NotYet(info); }
HRESULT CLYRCubeManager::GetCubeInfosByCubeID(REFGUID, LONG, ICLYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetCubeInfosByOwner(REFGUID, ICLYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetGeneralCubeInfo(ICLYRGeneralCubeInfo** info) { return NotYet(info); }
HRESULT CLYRCubeManager::GetAllCubeInfos(LONG, LONG, LONG, ILYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetCubeInfosByCubeID(BSTR, LONG, ILYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetGeneralCubeInfo(ILYRGeneralCubeInfo** info) { return NotYet(info); }
