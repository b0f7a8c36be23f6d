// Deferred deletions: while other nodes are known, a deleted cube's files
// stay until those nodes can no longer be reading them. Entries older than
// five minutes are worked off by the backup thread, every entry at shut-down.
#include <string>
#include <vector>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_object_store.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/datatype/time_span.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ZrCOMShared::CubeInfoRecord;

constexpr ZrDataType::TimeSpan kDeletionDelay = ZrDataType::TimeSpan::FromMinutes(5);

}  // namespace

HRESULT CLYRCubeManager::CleanUpDeletedCubes(bool checkAge) {
  std::vector<ZrBase::SmartPtrI<CubeInfo>> foreignEntries;
  std::vector<GUID> localIds;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  std::u16string folder;
  {
    ManagerLock hold(GetObjectLock());
    if (pendingDeletions_.empty()) return S_OK;
    pool = poolTable_;
    folder = cubeDirectory_;
    const ZrDataType::DateTime now = ZrDataType::DateTime::Now();
    for (auto at = pendingDeletions_.begin(); at != pendingDeletions_.end();) {
      if (checkAge && (now - at->second.deletedAt).GetTotalMilliseconds() <= kDeletionDelay.GetTotalMilliseconds()) {
        ++at;
        continue;
      }
      ZrBase::SmartPtrI<CubeInfo> pooled;
      if (pool) pooled = ZrBase::AttachPtr(pool->Find(at->first));
      CLYRCubeInst* const cube = pooled ? pooled->GetInstance() : nullptr;
      if (at->second.foreign) {
        // Only a foreign instance goes; a local cube of that id stays.
        if (cube != nullptr && cube->IsForeign()) foreignEntries.push_back(pooled);
      } else if (cube == nullptr || cube->IsForeign()) {
        localIds.push_back(at->first);
      }
      // A local cube pooled again under the id (a re-import) owns the files.
      at = pendingDeletions_.erase(at);
    }
  }
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : foreignEntries) {
    CLYRCubeInst* const cube = entry->GetInstance();
    const GUID id = cube->GetField(&CubeInfoRecord::cubeInstanceId);
    const ZrBase::SmartPtrI<CubeInfo> still = ZrBase::AttachPtr(pool->Find(id));
    if (still.Get() != entry.Get()) continue;
    RemoveFromPool(pool.Get(), id, 0, true);
    const std::u16string name = cube->GetField(&CubeInfoRecord::name);
    if (!name.empty()) {
      cubeNames_.Remove(name, entry.Get());
      CubeInstLog::Trace("Cleaned up remote orphaned cube %1", name);
    }
  }
  for (const GUID& id : localIds) {
    ZrFileSystem::DeleteFile(GetCubeInfoFileName(folder, id), nullptr);
    ZrFileSystem::DeleteFile(GetCubeFileName(folder, id), nullptr);
    DeleteCubeObjectDirectories(folder, id);
    CubeInstLog::Trace("Cleaned up deleted files.");
  }
  return S_OK;
}
