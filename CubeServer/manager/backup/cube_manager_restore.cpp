// CLYRCubeManager::RestoreCache: brings back the pool and look-up tables from
// the project folder at the end of Init, and the loader thread that loads
// the cubes that were in memory before the restart.
#include <exception>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_support.h"
#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/filesystem/readable_file.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/backup/cube_manager_restore_state.h"
#include "CubeServer/manager/tables/bucket_index_file.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "CubeServer/manager/tables/master_index_file.h"
#include "platform/base/message.h"
#include "platform/datatype/binary.h"
#include "platform/encryption/key_manager.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/perfmon/performance_monitor.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"

namespace {

ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }

constexpr HRESULT kIndexNotOpened = MakeHResult(0x800645DEu);
constexpr HRESULT kIndexWrongVersion = MakeHResult(0x800645DFu);
constexpr HRESULT kIndexDamaged = MakeHResult(0x800645E1u);
constexpr int32_t kWholeStreamKeyKind = 0;

// The whole file under its shared lock, waited for up to the module's file
// lock time-out. kIndexNotOpened when it cannot be opened, locked or read,
// E_UNEXPECTED when it is empty.
HRESULT ReadMasterBytes(const std::u16string& path, ZrDataType::Binary& bytes) {
  try {
    ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file = ZrFileSystem::CreateReadableFile(path);
    ZrFileSystem::ReadLockGuard lock(file.Get(), CubeFileSupport::FileLockTimeout());
    if (!lock.IsLocked()) {
      Globals().CubeServerTrace().Log("CLYRCubeManager::LoadIndex0: Failed to acquire lock to read file %1", path);
      return kIndexNotOpened;
    }
    const int64_t size = file->GetSize();
    if (size <= 0) return E_UNEXPECTED;
    bytes = ZrDataType::Binary(static_cast<size_t>(size));
    file->Read(bytes.GetData(), bytes.GetSize());
    return S_OK;
  } catch (const ZrBase::Message&) {
    return kIndexNotOpened;
  } catch (const std::bad_alloc&) {
    return kIndexNotOpened;
  }
}

// Records a table that was not read although its master file exists.
void MarkIfPresent(const CLYRCubeManager* manager, const std::u16string& master,
                   CubeManagerRestoreState::Table table, HRESULT hr) {
  if (!ZrFileSystem::Exists(master)) return;
  CubeManagerRestoreState::MarkUnrestored(manager, table);
  Globals().CubeServerError().Log(
      u"Cube Manager: the index %1 was not read (error %2); its table is not backed up until the next start.",
      master, ZrLog::Hex(static_cast<uint32_t>(hr)));
}

// Records a table one of whose bucket files was found but not read.
template <class Table>
void MarkIfUnreadBuckets(const CLYRCubeManager* manager, Table& table, const std::u16string& prefix,
                         CubeManagerRestoreState::Table which) {
  const std::vector<uint32_t> unread = table.GetUnreadFiles();
  if (unread.empty()) return;
  CubeManagerRestoreState::MarkUnrestored(manager, which);
  for (const uint32_t number : unread) {
    Globals().CubeServerError().Log(
        u"Cube Manager: the index %1 was not read; its table is not backed up until a start reads it.",
        BucketIndexFile::FileName(prefix.c_str(), number));
  }
}

}  // namespace

// Nothing of a file that cannot be read in full reaches the manager.
HRESULT CLYRCubeManager::LoadIndex0(const std::u16string& path, uint32_t* bucketCount, bool pool) {
  const char* const label = pool ? "Pool" : "LKUP";
  ZrDataType::Binary bytes;
  HRESULT hr = ReadMasterBytes(path, bytes);
  if (hr != S_OK) return hr;

  MasterIndexFile::Content content;
  try {
    // Opening checks the stream's frame: damage throws like a bad read.
    std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
    if (KeyManager::IsAESEncrypted(bytes)) {
      hr = ZrCOMShared::DecryptStream(keyManager_.Get(), kWholeStreamKeyKind, nullptr, std::move(bytes), &stream);
    } else {
      stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
    }
    if (FAILED(hr)) {
      Globals().CubeServerError().Log("Fail to decrypt file %1. Error: %2", path, ZrLog::Hex(static_cast<uint32_t>(hr)));
      return hr;
    }
    switch (MasterIndexFile::Read(*stream, pool, content)) {
      case MasterIndexFile::ReadOutcome::kRead:
        break;
      case MasterIndexFile::ReadOutcome::kWrongVersion:
        Globals().CubeServerTrace().Log("Cube %3 File Version Mismatch: looking for %1 but getting %2 from file.",
                                        MasterIndexFile::kVersion, content.version, label);
        return kIndexWrongVersion;
      case MasterIndexFile::ReadOutcome::kWrongBlock:
        return kIndexWrongVersion;
      case MasterIndexFile::ReadOutcome::kTooManyBuckets:
        Globals().CubeServerTrace().Log("Error reading %1 file. File may be corrupted", label);
        return kIndexDamaged;
    }
  } catch (const ZrBase::Message&) {
    Globals().CubeServerTrace().Log("Error reading %1 file. File may be corrupted", label);
    return kIndexDamaged;
  } catch (const std::bad_alloc&) {
    Globals().CubeServerTrace().Log("Error reading %1 file. File may be corrupted", label);
    return kIndexDamaged;
  }
  if (pool) {
    ZrCOM::ObjectLockGuard hold(*this);
    loadAtStartIds_.insert(content.ids.begin(), content.ids.end());
  }
  *bucketCount = content.bucketCount;
  return S_OK;
}

// A master file that exists but cannot be read leaves its table (and, after
// the pool, the look-up table) unrestored: it is not backed up, so its files
// survive for the next start. A bucket file that could not be read does the
// same to its table. Whatever the index files give, every cube-info file that
// no pool entry names is pooled, and every pooled cube without a look-up
// entry gets one from its cube info, so that no cube with complete files is
// lost to a crash before a backup or to a damaged index file.
HRESULT CLYRCubeManager::RestoreCache(bool loadAtStart) {
  CubeManagerRestoreState::Clear(this);
  const std::u16string directory = cubeDirectory_;
  if (directory.empty() || !ZrFileSystem::IsDirectory(directory)) return S_OK;
  if (!poolTable_ || !lookupTable_) return E_UNEXPECTED;
  const std::u16string poolPrefix = ZrFileSystem::CombinePath(directory, u"CubePool");
  const std::u16string lookupPrefix = ZrFileSystem::CombinePath(directory, u"CubeLKUP");
  const std::u16string poolMaster = MasterIndexFile::FileName(poolPrefix);
  const std::u16string lookupMaster = MasterIndexFile::FileName(lookupPrefix);
  const uint32_t lockTimeoutMs = CubeFileSupport::FileLockTimeout();

  uint32_t count = 0;
  const HRESULT poolRead = LoadIndex0(poolMaster, &count, true);
  if (poolRead != S_OK) {
    MarkIfPresent(this, poolMaster, CubeManagerRestoreState::Table::kPool, poolRead);
    MarkIfPresent(this, lookupMaster, CubeManagerRestoreState::Table::kLookup, poolRead);
  } else {
    poolTable_->Restore(count, poolPrefix.c_str(), lockTimeoutMs);
    MarkIfUnreadBuckets(this, *poolTable_.Get(), poolPrefix, CubeManagerRestoreState::Table::kPool);
  }
  hPoolUnindexedCubes(poolTable_.Get());
  const int32_t restored = poolTable_->GetItemCount();
  cubeCount_.Add(restored);
  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, restored);

  HRESULT hr = PoolOp(PoolOpCode::kLoadAllCubeInfos, true);
  if (hr != S_OK) {
    MarkIfPresent(this, lookupMaster, CubeManagerRestoreState::Table::kLookup, hr);
    return hr;
  }
  if (poolRead != S_OK) {
    hMakeMissingLookupEntries();
    return poolRead;
  }

  if (loadAtStart) {
    // Set before the spawn: a shut-down before the loader runs still names
    // every cube read at start-up in its last backup.
    ZrCOM::ObjectLockGuard hold(*this);
    loadingAtStart_ = true;
    try {
      loaderThread_ = ZrSynch::SpawnThread(std::make_unique<ZrSynch::InfoLoaderRunnable<CLYRCubeManager>>(this));
    } catch (const std::exception&) {
      loadingAtStart_ = false;
      Globals().CubeServerError().Log("Failed to create thread to load cube");
    }
  }

  hr = LoadIndex0(lookupMaster, &count, false);
  if (hr != S_OK) {
    MarkIfPresent(this, lookupMaster, CubeManagerRestoreState::Table::kLookup, hr);
    hMakeMissingLookupEntries();
    return hr;
  }
  lookupTable_->Restore(count, lookupPrefix.c_str(), lockTimeoutMs);
  MarkIfUnreadBuckets(this, *lookupTable_.Get(), lookupPrefix, CubeManagerRestoreState::Table::kLookup);
  hr = LKUPOp(7, true);
  hMakeMissingLookupEntries();
  return hr < 0 ? hr : S_OK;
}

// Loads the cubes of the start list. RestoreCache set the loading flag
// before the spawn; a shut-down that cleared it before the loader started
// leaves nothing to load.
void CLYRCubeManager::hRunInfoLoader(LONG /*unused*/) {
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!loadingAtStart_) return;
  }
  try {
    if (PoolOp(PoolOpCode::kLoadCubes, true, {}, true) < 0) {
      Globals().CubeServerTrace().Log(
          "Cube Loading Thread: Encountered errors while loading cube. Some cubes may not be loaded.");
    }
  } catch (...) {
    Globals().CubeServerError().Log("Cube Loading Thread: an unexpected error ended the loading of cubes.");
  }
  ZrCOM::ObjectLockGuard hold(*this);
  loadingAtStart_ = false;
}
