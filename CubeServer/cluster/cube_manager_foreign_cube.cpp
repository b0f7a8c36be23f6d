// Foreign cubes: pool entries for cubes that another node owns, whose files
// are read from that node's folder.
#include <string>

#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cluster/foreign_cube_reads.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ZrCOMShared::CubeInfoRecord;

}  // namespace

// Reads the cube through MakeForeignCubeEntry and hands the entry to hPoolForeignEntry. The state
// is checked first, so a manager that is not initialised reads nothing. If `added` is given, it is
// null on failure and holds a reference for the caller on success.
HRESULT CLYRCubeManager::AddForeignCube(CubePoolTable* pool, const std::u16string& nodeCubePath, const GUID& cubeId,
                                        ICLYRCubeInfo* cubeInfo, ICLYRCubeInfo** added, bool notify) {
  if (added != nullptr) *added = nullptr;
  if (pool == nullptr) return E_INVALIDARG;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  }
  const ForeignCubeRead read = MakeForeignCubeEntry(nodeCubePath, cubeId, cubeInfo);
  if (read.result != S_OK) return read.result;
  return hPoolForeignEntry(pool, cubeId, read.entry.Get(), added, notify);
}

HRESULT CLYRCubeManager::hPoolForeignEntry(CubePoolTable* pool, const GUID& cubeId, CubeInfo* entry,
                                           ICLYRCubeInfo** added, bool notify) {
  if (added != nullptr) *added = nullptr;
  CLYRCubeInst* const cube = entry != nullptr ? entry->GetInstance() : nullptr;
  if (pool == nullptr || cube == nullptr) return E_INVALIDARG;
  bool clusterQuota = false;
  {
    ManagerLock hold(GetObjectLock());
    // Checked again because AddForeignCube releases the object lock before it reads the cube, and
    // the manager's state may have changed since.
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    clusterQuota = clusterLevelQuota_;
  }
  // The insert also decides on duplicates: an id that is already pooled gives kCubeIdPooled.
  // Quota, name table, *added and notification come after it, so a refused entry leaves no trace
  // in them.
  if (!pool->Insert(entry, cubeId)) return kCubeIdPooled;

  if (clusterQuota) hUpdateUserCubeUsage(cube->GetField(&CubeInfoRecord::persistedSizeKB), cube, true);
  const std::u16string name = cube->GetField(&CubeInfoRecord::name);
  if (!name.empty()) cubeNames_.Insert(name, entry, true);
  if (added != nullptr) {
    *added = static_cast<ICLYRCubeInfo*>(cube);
    (*added)->AddRef();
  }
  if (notify) CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kForeignAddedOrRefreshed);
  CubeInstLog::Trace("Cube Pool Table: foreign cube with ID %1 is added", cubeId);
  return S_OK;
}

// Passes no cube info, only the id and the folder, and asks for the notification. A null pool
// needs no check here, as AddForeignCube answers it with E_INVALIDARG.
HRESULT CLYRCubeManager::hLoadRemoteCubeInfo(const GUID& cubeId, const std::u16string& nodeDirectory) {
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ManagerLock hold(GetObjectLock());
    pool = poolTable_;
  }
  return AddForeignCube(pool.Get(), nodeDirectory, cubeId, nullptr, nullptr, true);
}
