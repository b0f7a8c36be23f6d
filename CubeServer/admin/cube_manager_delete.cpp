// Deleting one pooled cube: its files (at once, or left to the deferred
// clean-up while other cluster nodes may still read them), its pool entry,
// its name-list entry and what it held of memory and quota; then the
// listeners, the cluster, the notification sink and the statistics sink are
// told.
#include <array>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/cube/cube_object_store.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/backup/deletion_marker.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

constexpr ULONG kBroadcastDeleted = 2;

// What the deletion reads from the cube before it changes anything.
struct DeletedCube {
  int32_t sizeKB = 0;
  int32_t persistedKB = 0;
  bool foreign = false;
  uint32_t status = 0;
  std::u16string name;
  std::u16string folder;
  DATE updateTime = 0.0;
};

DeletedCube ReadDeletedCube(CLYRCubeInst& cube) {
  DeletedCube read;
  read.sizeKB = cube.GetField(&CubeInfoRecord::sizeKB);
  read.persistedKB = cube.GetField(&CubeInfoRecord::persistedSizeKB);
  read.foreign = cube.IsForeign();
  read.status = cube.GetStatusWord();
  read.name = cube.GetField(&CubeInfoRecord::name);
  read.folder = cube.GetCubeDirectory();
  const ZrDataType::DateTime updated = cube.GetField(&CubeInfoRecord::updateTime);
  read.updateTime = updated.IsNoDate() ? 0.0 : updated.GetOLEDate();
  return read;
}

// Deletes the cube file and the info file, when asked, and resets the cube as
// deleted, both under the cube's persist lock: no persist of the same id
// writes the files meanwhile, and a persist that waited for the lock (a
// page-out saving the cube) finds the cube deleted and writes nothing. The
// object folders follow. Failures to delete are ignored: a file left behind
// is an orphan, not a fault.
HRESULT DeleteFilesAndReset(CLYRCubeInst& cube, const GUID& cubeId, const std::u16string& folder, bool deleteFiles,
                            LONG* freedKB) {
  HRESULT resetResult = S_OK;
  {
    const std::shared_ptr<ZrSynch::CriticalSection> persistLock = cube.GetPersistLock();
    ManagerLock holdPersist(*persistLock);
    if (deleteFiles) {
      ZrFileSystem::DeleteFile(GetCubeInfoFileName(folder, cubeId), nullptr);
      ZrFileSystem::DeleteFile(GetCubeFileName(folder, cubeId), nullptr);
    }
    resetResult = cube.ResetDeleted(freedKB);
  }
  if (deleteFiles) cube.GetObjectStore().DeleteObjects();
  return resetResult;
}

}  // namespace

HRESULT CLYRCubeManager::DeleteCubeInst(CubePoolTable* pool, const GUID& cubeId, bool announce, const GUID& context,
                                        const GUID& value) {
  if (pool == nullptr) return E_INVALIDARG;
  const DATE start = CubeChannels::LocalNow();
  const ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(cubeId));
  CLYRCubeInst* const cube = entry ? entry->GetInstance() : nullptr;
  if (cube == nullptr) return S_FALSE;

  DeletedCube read = ReadDeletedCube(*cube);
  std::u16string managerFolder;
  bool clusterQuota = false;
  {
    ManagerLock hold(GetObjectLock());
    managerFolder = cubeDirectory_;
    clusterQuota = clusterLevelQuota_;
  }
  if (read.folder.empty()) read.folder = managerFolder;

  bool deleteFiles = false;
  // A republished cube that was not written since still has the files of its
  // earlier data: they go too, or the start-up recovery would find them.
  if ((read.status & (CubeInstStatus::kFilesWritten | CubeInstStatus::kDataReady)) != 0) {
    // The count of cluster-map entries is read without the cluster lock,
    // which is never taken under the manager lock.
    if (clusterNodeCount_.load(std::memory_order_acquire) > 0) {
      // The mark keeps a crash before the deferred deletion from bringing
      // the cube back at the next start.
      if (!read.foreign) DeletionMarker::Write(read.folder, cubeId);
      ManagerLock hold(GetObjectLock());
      pendingDeletions_[cubeId] = PendingDeletion{ZrDataType::DateTime::Now(), read.foreign};
    } else if (!read.foreign) {
      // A newer cube that took this id in the pool owns the files now.
      const ZrBase::SmartPtrI<CubeInfo> pooled = ZrBase::AttachPtr(pool->Find(cubeId));
      deleteFiles = pooled.Get() == entry.Get();
    }
  }

  LONG freedKB = 0;
  const HRESULT resetResult = DeleteFilesAndReset(*cube, cubeId, read.folder, deleteFiles, &freedKB);
  const HRESULT removeResult = RemoveFromPool(pool, cubeId, read.sizeKB, read.foreign);
  if (removeResult == S_OK && (!read.foreign || clusterQuota)) {
    hUpdateUserCubeUsage(-read.persistedKB, cube, false);
  }
  if (freedKB > 0) UpdateMemUsage(-freedKB, cube);
  if (!read.name.empty()) cubeNames_.Remove(read.name, entry.Get());

  if (resetResult == S_OK && removeResult == S_OK) {
    CubeChannels::TellChangeListeners(*this, cubeId, CubeChange::kDeleted, read.updateTime);
    if (announce) {
      ZrCOM::ComPtr<ICLYRClusterService> service;
      GUID projectId{};
      {
        ManagerLock hold(GetObjectLock());
        if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
        service = clusterService_;
        projectId = projectId_;
      }
      if (!service) return S_OK;
      const std::array<ULONG, 1> codes{kBroadcastDeleted};
      const std::array<ICLYRCubeInfo*, 1> infos{static_cast<ICLYRCubeInfo*>(cube)};
      BroadcastCubeChange(service.Get(), projectId, 1, codes.data(), infos.data(), nullptr);
    }
  }

  CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kDeleted);
  cube->ChangeStatus(0, CubeInstStatus::kDefinitionFlag100);
  hRecordCubeStatistics(cube, CubeStatisticsEvent::kDeleted, start, CubeChannels::LocalNow(), cubeId, context, value);
  return resetResult | removeResult;
}

HRESULT CLYRCubeManager::DeleteCubeInstById(const GUID& cubeId) {
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrBase::SmartPtrI<CubeInfo> entry;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    if (pool) entry = ZrBase::AttachPtr(pool->Find(cubeId));
  }
  if (!entry) return S_OK;
  CLYRCubeInst* const cube = entry->GetInstance();
  if (cube == nullptr) return E_UNEXPECTED;
  return DeleteCubeInst(pool.Get(), cubeId, !cube->IsForeign());
}

HRESULT CLYRCubeManager::RemoveFromPool(CubePoolTable* pool, const GUID& cubeId, LONG sizeKB, bool foreign) {
  if (pool == nullptr) return E_INVALIDARG;
  CubeInfo* removed = nullptr;
  if (const int32_t result = pool->Remove(cubeId, &removed); result != 0) return result;
  // The entry is released here, with no lock held.
  const ZrBase::SmartPtrI<CubeInfo> released = ZrBase::AttachPtr(removed);
  if (!foreign) {
    if (sizeKB != 0) CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, -static_cast<int64_t>(sizeKB));
    CubeMemory::AddToCounter(ZrPerfMon::kCubeCount, -1);
    cubeCount_.Decrement();
  }
  CubeMemory::Trace("Cube Pool Table: Cube with ID %1 is removed", cubeId);
  return S_OK;
}
