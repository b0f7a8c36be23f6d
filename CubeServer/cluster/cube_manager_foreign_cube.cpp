// Foreign cubes: pool entries for cubes that another node owns, whose files
// are read from that node's folder.
#include <string>

#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ZrCOMShared::CubeInfoRecord;

}  // namespace

HRESULT CLYRCubeManager::AddForeignCube(CubePoolTable* pool, const std::u16string& nodeCubePath, const GUID& cubeId,
                                        ICLYRCubeInfo* cubeInfo, ICLYRCubeInfo** added, bool notify) {
  if (added != nullptr) *added = nullptr;
  if (pool == nullptr) return E_INVALIDARG;
  bool clusterQuota = false;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    clusterQuota = clusterLevelQuota_;
  }
  const ZrBase::SmartPtrI<CubeInfo> entry = MakeCounted<CubeInfo>(cubeId, nodeCubePath, cubeInfo);
  CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
  if (cube == nullptr) return E_OUTOFMEMORY;
  if (cubeInfo == nullptr) {
    if (const HRESULT hr = cube->LoadCubeInfo(nodeCubePath); FAILED(hr)) return hr;
  }
  // An id read from a file must be the one asked for, or the entry would sit
  // in the pool under a key it does not carry.
  if (cube->GetField(&CubeInfoRecord::cubeInstanceId) != cubeId) return E_UNEXPECTED;
  if (!pool->Insert(entry.Get(), cubeId)) return kCubeIdPooled;

  if (clusterQuota) hUpdateUserCubeUsage(cube->GetField(&CubeInfoRecord::persistedSizeKB), cube, true);
  const std::u16string name = cube->GetField(&CubeInfoRecord::name);
  if (!name.empty()) cubeNames_.Insert(name, entry.Get(), true);
  if (added != nullptr) {
    *added = static_cast<ICLYRCubeInfo*>(cube);
    (*added)->AddRef();
  }
  if (notify) CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kForeignAddedOrRefreshed);
  CubeInstLog::Trace("Cube Pool Table: foreign cube with ID %1 is added", cubeId);
  return S_OK;
}

HRESULT CLYRCubeManager::hLoadRemoteCubeInfo(const GUID& cubeId, const std::u16string& nodeDirectory) {
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ManagerLock hold(GetObjectLock());
    pool = poolTable_;
  }
  return AddForeignCube(pool.Get(), nodeDirectory, cubeId, nullptr, nullptr, true);
}
