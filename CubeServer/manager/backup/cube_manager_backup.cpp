// CLYRCubeManager: the index backup. Each table is written as its master
// index file (bucket count and, for the pool, the loaded cubes) followed by
// its dirty bucket files, all in the project folder.
#include <algorithm>
#include <exception>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/tables/bucket_index_file.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/backup/cube_manager_restore_state.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/base/message.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/write_block_stream.h"

namespace {

ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }

// The names one table's backup uses.
struct TableNames {
  const char16_t* filePrefix;  // "CubePool" or "CubeLKUP"
  const char* start;
  const char* finish;
  const char* failure;
  const char16_t* label;
  CubeManagerRestoreState::Table table;
};

constexpr TableNames kPoolNames{u"CubePool",
                                "Cube Manager: BackupCubePool start",
                                "Cube Manager: BackupCubePool finish",
                                "Error during CubePool backup",
                                u"pool",
                                CubeManagerRestoreState::Table::kPool};
constexpr TableNames kLookupNames{u"CubeLKUP",
                                  "Cube Manager: BackupCubeLKUP start",
                                  "Cube Manager: BackupCubeLKUP finish",
                                  "Error during CubeLKUP backup",
                                  u"look-up",
                                  CubeManagerRestoreState::Table::kLookup};

// Drops a loaded-cube snapshot's references however the walk ends.
class SnapshotRelease {
 public:
  explicit SnapshotRelease(LoadedCubeList::Entries& snapshot) : snapshot_(snapshot) {}
  ~SnapshotRelease() { LoadedCubeList::ReleaseSnapshot(snapshot_); }
  SnapshotRelease(const SnapshotRelease&) = delete;
  SnapshotRelease& operator=(const SnapshotRelease&) = delete;

 private:
  LoadedCubeList::Entries& snapshot_;
};

}  // namespace

// Master before buckets: a crash between the two leaves a master that names
// at least as many bucket files as there are. After a restore that found
// more files than the table has buckets, the master keeps naming them all.
template <class Table>
static HRESULT BackupTable(CLYRCubeManager& manager, Table* table, const TableNames& names,
                           const std::u16string& directory, int32_t keyType, const std::string& key,
                           const std::vector<GUID>* ids) {
  Globals().CubeServerTrace().Log(names.start);
  if (table == nullptr) return E_INVALIDARG;
  const std::u16string prefix = ZrFileSystem::CombinePath(directory, names.filePrefix);
  if (CubeManagerRestoreState::IsUnrestored(&manager, names.table)) {
    Globals().CubeServerError().Log(
        u"Cube Manager: the %1 index %2 was not read at start-up; it is not backed up until the next start.",
        names.label, MasterIndexFile::FileName(prefix));
    Globals().CubeServerTrace().Log(names.finish);
    return S_OK;
  }
  const uint32_t bucketCount = std::max(table->GetBucketCount(), table->GetFileCount());
  manager.BackupIndex0(bucketCount, MasterIndexFile::FileName(prefix), ids);
  if (!table->Backup(prefix.c_str(), keyType, key.c_str())) Globals().CubeServerTrace().Log(names.failure);
  Globals().CubeServerTrace().Log(names.finish);
  return S_OK;
}

HRESULT CLYRCubeManager::BackupIndex0(uint32_t bucketCount, const std::u16string& path, const std::vector<GUID>* ids) {
  ZrSerialization::BinaryCollection content;
  try {
    ZrBase::Message failure;
    const HRESULT hr = BucketIndexFile::FinishContent(
        keyManager_.Get(), encryptionMode_,
        MasterIndexFile::Write(encryptionMode_, partialEncryptionKey_.c_str(), bucketCount, ids), content, &failure);
    if (FAILED(hr)) {
      Globals().CubeServerTrace().Log("Error encrypting %1. File not saved. Error: %2", path, hr);
      return hr;
    }
  } catch (const ZrSerialization::WriteStreamException& failure) {
    Globals().CubeServerTrace().Log("BackupPool fails to serialize %1, error %2", path, failure.GetText());
    return S_FALSE;
  }
  try {
    if (BucketIndexFile::Replace(path, content) == BucketIndexFile::WriteOutcome::kNotLocked) {
      Globals().CubeServerTrace().Log("CLYRCubeManager::BackupIndex0: Failed to acquire lock to write file %1", path);
      return S_FALSE;
    }
  } catch (const ZrBase::Message& failure) {
    Globals().CubeServerTrace().Log("BackupCubePool fails to open/create file %1, error %2", path, failure.GetText());
    return S_FALSE;
  }
  return S_OK;
}

HRESULT CLYRCubeManager::BackupCubePool(CubePoolTable* table, const std::vector<GUID>& loadedIds) {
  return BackupTable(*this, table, kPoolNames, cubeDirectory_, encryptionMode_, partialEncryptionKey_, &loadedIds);
}

HRESULT CLYRCubeManager::BackupCubeLKUP(CubeLookupTable* table) {
  return BackupTable(*this, table, kLookupNames, cubeDirectory_, encryptionMode_, partialEncryptionKey_, nullptr);
}

HRESULT CLYRCubeManager::hGetLoadedCubeIds(std::vector<GUID>* ids) {
  LoadedCubeList::Entries snapshot;
  SnapshotRelease release(snapshot);
  loadedCubes_.Snapshot(snapshot);
  for (const ZrBase::SmartPtrI<CLYRCubeInst>& cube : snapshot) {
    if ((cube->GetStatusWord() & CubeInstStatus::kLoaded) == 0) continue;
    GUID id{};
    if (SUCCEEDED(cube->GetID(&id))) ids->push_back(id);
  }
  return S_OK;
}

// The tables are taken under the manager lock and backed up without it: the
// bucket locks are never taken under the manager lock.
HRESULT CLYRCubeManager::BackupCache(bool skipPersist) {
  EnsureCubeBackupDirectory(cubeDirectory_);
  LKUPOp(2, true);
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    lastBackup_ = ZrDataType::DateTime::NowUTC();
    lookup = lookupTable_;
    pool = poolTable_;
  }
  HRESULT hr = BackupCubeLKUP(lookup.Get());
  if (FAILED(hr)) return hr;
  std::vector<GUID> loadedIds;
  hGetLoadedCubeIds(&loadedIds);
  hr = BackupCubePool(pool.Get(), loadedIds);
  if (FAILED(hr)) return hr;
  if (!skipPersist) {
    hr = PoolOp(PoolOpCode::kPersistAll, true);
    if (hr < 0) return hr;
  }
  return S_OK;
}

// Runs after Uninit cleared the initialised flag. While the start-up loading
// has not finished, every cube read at start-up is named again, so the next
// start loads the same cubes.
HRESULT CLYRCubeManager::hShutdownBackup() {
  EnsureCubeBackupDirectory(cubeDirectory_);
  std::vector<GUID> ids;
  bool loading = false;
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    loading = loadingAtStart_;
    if (loading) ids.assign(loadAtStartIds_.begin(), loadAtStartIds_.end());
    lookup = lookupTable_;
    pool = poolTable_;
  }
  if (!loading) hGetLoadedCubeIds(&ids);

  HRESULT hr = PoolOp(PoolOpCode::kDropBeforeShutdownBackup, false);
  if (hr < 0) return hr;
  if (pool) {
    hr = BackupCubePool(pool.Get(), ids);
    if (hr < 0) return hr;
  }
  hr = PoolOp(PoolOpCode::kUnloadAll, false);
  if (hr < 0) return hr;
  hr = LKUPOp(2, false);
  if (hr < 0) return hr;
  if (lookup) BackupCubeLKUP(lookup.Get());
  return S_OK;
}

// The backup thread is started again when an earlier one ended; its flag is
// set before the spawn so that concurrent requests start only one.
HRESULT CLYRCubeManager::RequestBackup() {
  std::unique_ptr<ZrSynch::Thread> ended;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (!backupThreadAlive_) {
      backupThreadAlive_ = true;
      try {
        std::unique_ptr<ZrSynch::Thread> fresh =
            ZrSynch::SpawnThread(std::make_unique<ZrSynch::CacheBackupRunnable<CLYRCubeManager>>(this));
        ended = std::move(backupThread_);
        backupThread_ = std::move(fresh);
      } catch (const std::exception&) {
        backupThreadAlive_ = false;
        Globals().CubeServerInfo().Log("Failed to recreate thread to do backup task");
      }
    }
    if (backupRequests_.Increment() == 1) backupEvent_->Set();
  }
  // The ended thread is joined outside the manager lock.
  ended.reset();
  return S_OK;
}
