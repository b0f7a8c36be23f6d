// Admin slots that are not built yet: each answers E_NOTIMPL with its out
// values cleared.
#include "CubeServer/manager/cube_manager.h"

namespace {

// A template, so that the same helper clears native and automation interface pointers alike.
template <class T>
HRESULT NotYet(T** out) {
  // A null out pointer is answered first, so such a caller gets E_POINTER and not E_NOTIMPL.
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
// The automation forms answer by themselves and do not go through the native ones. The id text is
// not parsed, so a bad text also gives E_NOTIMPL.
HRESULT CLYRCubeManager::GetAllCubeInfos(LONG, LONG, LONG, ILYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetCubeInfosByCubeID(BSTR, LONG, ILYRCubeInfos** infos) { return NotYet(infos); }
HRESULT CLYRCubeManager::GetGeneralCubeInfo(ILYRGeneralCubeInfo** info) { return NotYet(info); }
// E_NOTIMPL is a failure code, so a caller that tests with FAILED stops before it uses the quota
// values.
HRESULT CLYRCubeManager::GetCubeQuota(REFGUID, LONG*, LONG*) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::GetCubeQuotaKB(REFGUID, LONG*, LONG*) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::GetUserCubeQuota(REFGUID, int64_t*, int64_t*) { return E_NOTIMPL; }
// The short forms, such as DeleteCube and ActivateCube, return the result of these slots
// unchanged, so their callers see E_NOTIMPL too.
HRESULT CLYRCubeManager::DeleteCube2(REFGUID, LONG, bool, REFGUID, bool, REFGUID) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::ActivateCube2(REFGUID, LONG, REFGUID, bool, REFGUID) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::DeactivateCube2(REFGUID, LONG, REFGUID, bool, REFGUID) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::RefreshCube2(REFGUID, LONG, IUnknown*, REFGUID, bool) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::PersistCube2(REFGUID, LONG, REFGUID, bool) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::PageInCube2(REFGUID, LONG, REFGUID, bool, REFGUID) { return E_NOTIMPL; }
HRESULT CLYRCubeManager::PageOutCube2(REFGUID, LONG, REFGUID, bool, REFGUID) { return E_NOTIMPL; }
