// Import of an exchange folder's cubes into this project: each cube's files
// come into the cube directory, and the cube enters the look-up table, the
// pool, the name list and the counters, and is announced to the cluster.
//
// A cube id may name a live cube (a re-import). The new cube file is then
// written under a temporary name and takes the cube's file name only once the
// new cube is pooled, so a refused import never overwrites or deletes the live
// cube's files; a live cube whose deletion fails keeps its look-up entry.
#include <array>
#include <string>

#include "CubeServer/admin/cube_exchange_folder.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/perfmon/performance_monitor.h"

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using CubeInstLog::Trace;
namespace Status = CubeInstStatus;

// What every cube of one import shares, copied once from the manager.
struct CubeImportRun {
  // The run holds counted references to both tables, so they outlive the manager lock under which
  // they were copied.
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  ZrCOM::ComPtr<ICLYRClusterService> cluster;
  ZrCOM::ComPtr<IUnknown> target;  // the target definition
  GUID sourceDefinitionId{};
  GUID targetDefinitionId{};
  // Decides whether CLYRCubeInst::Import is given the target's id, version, name and caller, and
  // whether a cube of a definition other than the source is skipped.
  bool rebind = false;
  // This id and targetName are filled only when rebind is set; otherwise Import gets a null
  // version and an empty name.
  GUID targetVersionId{};
  std::u16string targetName;
  GUID ownerId{};
  ZrCOM::Bstr ownerName;
  IUnknown* caller = nullptr;
  GUID additionalReportId{};
  bool markAsSample = false;
  std::u16string cubeDirectory;
  std::u16string baseFolder;
  GUID projectId{};
  LONG keyType = -3;
  std::string key;
  // At 0 or below, each cube that is to be broadcast is persisted on the spot instead of waiting
  // for the requested backup.
  int32_t backupDelaySeconds = 0;
};

namespace {

constexpr ULONG kBroadcastCreated = 1;
constexpr LONG kTargetDefinitionFlags = 1;
constexpr LONG kOwnerNameLocale = 2048;
// %1 is the cube id, %2 the bucket number counted from 1, so bucket index 0 is logged as 1.
constexpr std::string_view kEntryAddedText = "Cube Manager: entry with ID %1 is added to Lookup bucket %2 by import";

// A name of an object in a locale; empty when it has none.
HRESULT NameInLocale(ICLYRObjectInfo* info, LONG locale, std::u16string& name) {
  // A missing name is no failure: it comes back as an empty string, and only a failed lookup
  // returns an error.
  std::optional<std::u16string> found;
  if (const HRESULT hr = NameOf(info, locale, found); FAILED(hr)) return hr;
  name = found.value_or(std::u16string());
  return S_OK;
}

// The owner of the target definition: its id and its name (left empty
// when the definition names no owner object).
HRESULT ReadOwner(ICLYRObjectInfo* target, GUID& ownerId, ZrCOM::Bstr& ownerName) {
  // The id is read apart from the owner object, so ownerId can be set while ownerName stays empty.
  if (const HRESULT hr = target->GetOwnerId(&ownerId); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> owner;
  if (const HRESULT hr = target->GetOwner(owner.Receive()); FAILED(hr)) return hr;
  if (!owner) return S_OK;  // no owner object: the files keep their owners
  ZrCOM::ComPtr<ICLYRObjectInfo> ownerInfo;
  if (FAILED(owner.As(&ownerInfo)) || !ownerInfo) return E_NOINTERFACE;
  std::u16string name;
  if (const HRESULT hr = NameInLocale(ownerInfo.Get(), kOwnerNameLocale, name); FAILED(hr)) return hr;
  ownerName = ZrCOM::Bstr(name);
  return S_OK;
}

}  // namespace

HRESULT CLYRCubeManager::ImportCubes(const GUID* sourceDefinitionId, const GUID* targetDefinitionId,
                                     const std::u16string& baseFolder, IUnknown* caller,
                                     const GUID* additionalReportId, LONG* count, bool markAsSample) {
  // Zeroed before the argument checks, so every later exit leaves a defined value. After an error
  // in the middle of the run it holds the number of cubes already imported.
  if (count != nullptr) *count = 0;
  if (sourceDefinitionId == nullptr || targetDefinitionId == nullptr || baseFolder.empty()) return E_INVALIDARG;
  try {
    CubeImportRun run;
    int32_t maxCount = 0;
    std::u16string projectName;
    LONG projectLocale = 0;
    {
      // Everything a cube needs from the manager is copied in one locked step, so key type and key
      // belong together. The lock is released before the object source is called or a folder is
      // read.
      ManagerLock hold(GetObjectLock());
      if (!initialised_) return CubeInstLog::Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
      run.lookup = lookupTable_;
      run.pool = poolTable_;
      run.objectSource = objectSource_;
      run.cluster = clusterService_;
      run.cubeDirectory = cubeDirectory_;
      run.projectId = projectId_;
      run.keyType = encryptionMode_;
      run.key = partialEncryptionKey_;
      run.backupDelaySeconds = backupDelaySeconds_;
      maxCount = maxCubeCount_.load();
      projectName = projectName_.ToU16String();
      projectLocale = static_cast<LONG>(projectLocale_);
    }
    if (!run.objectSource) return E_POINTER;
    if (!run.lookup || !run.pool) return E_UNEXPECTED;
    run.sourceDefinitionId = *sourceDefinitionId;
    run.targetDefinitionId = *targetDefinitionId;
    run.caller = caller;
    run.additionalReportId = additionalReportId != nullptr ? *additionalReportId : GUID_NULL;
    run.markAsSample = markAsSample;
    run.baseFolder = baseFolder;

    if (const HRESULT hr = run.objectSource->LoadObject(*targetDefinitionId, ObjectType::kReportDefinition,
                                                        kTargetDefinitionFlags, nullptr, 0, 0, run.target.Receive());
        FAILED(hr)) {
      return hr;
    }
    // A load that succeeds without an object ends the import quietly, with a count of 0.
    if (!run.target) return S_OK;
    ZrCOM::ComPtr<ICLYRObjectInfo> targetInfo;
    if (FAILED(run.target.As(&targetInfo)) || !targetInfo) return E_NOINTERFACE;

    const std::u16string folder = CubeExchangeFolder::DefinitionFolder(baseFolder, *sourceDefinitionId);
    if (!ZrFileSystem::IsDirectory(folder)) {
      CubeInstLog::Error("Cube import: %1 is not a valid directory", folder);
      return CubeExchangeFolder::kFolderFailed;
    }
    const auto files = CubeExchangeFolder::ListInfoFiles(folder);
    if (files->GetCount() == 0) {
      Trace("Cube import: %1 does not contain any valid cube files", folder);
      return S_OK;
    }
    // The limit is checked for the whole folder before the first cube is touched. With a maximum
    // of 100 and 95 pooled cubes, 5 files pass (100 > 100 is false) and 6 are refused together.
    // The sum is made in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(run.pool->GetItemCount()) + static_cast<int64_t>(files->GetCount()) > maxCount) {
      CubeInstLog::Error("Cube import: number of cubes has exceeded maximum %1 for project %2.", maxCount,
                         projectName);
      return CubeInstLog::Raise(KPL_CUBE_EXCEED_MAX_COUNT, maxCount, std::u16string_view(projectName));
    }

    // Importing a definition's folder back into the same definition without a caller keeps the
    // cubes' own binding; another target id or a given caller rebinds them.
    run.rebind = *sourceDefinitionId != *targetDefinitionId || caller != nullptr;
    if (run.rebind) {
      if (const HRESULT hr = targetInfo->GetVersionId(&run.targetVersionId); FAILED(hr)) return hr;
      if (const HRESULT hr = NameInLocale(targetInfo.Get(), projectLocale, run.targetName); FAILED(hr)) return hr;
    }
    if (const HRESULT hr = ReadOwner(targetInfo.Get(), run.ownerId, run.ownerName); FAILED(hr)) return hr;

    // hImportCubeFile returns S_OK for a file it merely skips, so the loop goes on. A failure
    // code, such as an exceeded quota, ends the run, and the cubes imported before it stay.
    for (const std::u16string& infoFile : *files) {
      if (const HRESULT hr = hImportCubeFile(run, infoFile, count); FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (const ZrBase::Message& failure) {
    // This also catches a ZrBase::Message that escapes from a single cube's import, so the folder
    // error does not prove that the folder itself was unreadable.
    CubeInstLog::Error("Cube import: %1 is not a valid directory", baseFolder);
    return CubeExchangeFolder::kFolderFailed;
  } catch (...) {
    return ComEntryFailed("CLYRCubeManager::ImportCubes", std::current_exception());
  }
}

HRESULT CLYRCubeManager::hImportCubeFile(const CubeImportRun& run, const std::u16string& infoFile, LONG* count) {
  const std::u16string sourceCubeFile = CubeExchangeFolder::CubeFileOf(infoFile);
  if (!ZrFileSystem::IsFile(sourceCubeFile)) {
    Trace("Cube import: %1 is missing, or not a file", sourceCubeFile);
    return S_OK;
  }
  // The entry owns the instance, and the raw pointer below is valid only as long as the entry is
  // held.
  ZrBase::SmartPtrI<CubeInfo> entry = MakeCounted<CubeInfo>();
  CLYRCubeInst* const cube = entry->GetInstance();
  if (cube == nullptr) return E_OUTOFMEMORY;

  std::u16string staged;
  const HRESULT imported =
      cube->Import(infoFile, run.cubeDirectory, run.rebind ? &run.targetDefinitionId : nullptr,
                   run.rebind ? &run.targetVersionId : nullptr, run.rebind ? run.targetName : std::u16string(),
                   run.objectSource.Get(), sourceCubeFile, run.ownerName.Get(), &run.ownerId,
                   run.rebind ? run.caller : nullptr, &run.additionalReportId, &staged);
  // The staged cube file goes unless the cube is pooled.
  auto removeStaged = MakeScopeGuard([&] {
    if (!staged.empty()) ZrFileSystem::DeleteFile(staged, nullptr);
  });
  // Checked only after the guard is set up, so a file that a failed import had already staged is
  // deleted too.
  if (FAILED(imported)) return imported;

  // A copy taken at this point: the status changes made to the cube further down do not show in r.
  const CubeInfoRecord r = cube->GetRecord();
  if (!run.rebind && r.definitionId != run.sourceDefinitionId) {
    // A misplaced or crafted file must not answer another definition's reports.
    Trace("Cube import: %1 holds a cube of another definition; skipped", infoFile);
    return S_OK;
  }
  // The files take this manager's key type from the first persist on; the
  // cube file keeps its own form, which readers detect.
  cube->ChangeStatus(0, Status::kKeyTypeMask);
  // The old key type's bits were cleared first, so they cannot mix with the new ones.
  cube->ChangeStatus(Status::KeyTypeBits(run.keyType), 0);

  const GUID id = r.cubeInstanceId;
  // Kept in a constant so that the refund gives back exactly what was charged: 500 charged means
  // -500 later.
  const LONG quotaKB = r.persistedSizeKB;
  bool charged = false;
  // Only cubes with this status flag count against the owner's quota. The charge comes before the
  // cube enters any table, so a refusal has no entry to undo.
  if ((r.status & Status::kDefinitionFlag100) != 0) {
    if (!hUpdateUserCubeUsage(quotaKB, cube, false)) {
      Trace("cannot import cube \"%1\" with id %2 because cube Quota for user (%3) has been exceeded", r.name, id,
            r.ownerName.ToU16String());
      return CubeInstLog::Raise(KPL_CUBE_EXCEED_QUOTA, r.ownerName.ToU16String());
    }
    charged = true;
  }
  auto refundQuota = MakeScopeGuard([&] {
    // Runs on each exit until the guard is dismissed, and does nothing for a cube that was not
    // charged.
    if (charged) hUpdateUserCubeUsage(-quotaKB, cube, true);
  });

  std::set<int32_t> localeIds;
  ZrCOMShared::CacheUserStruct user;
  if (const HRESULT hr = GetL1KeyFromCubeInfo(static_cast<ICLYRCubeInfo*>(cube), localeIds, user); FAILED(hr)) {
    return hr;
  }
  const CubeLKUPL1Key level1(std::move(localeIds), std::move(user));
  // The level-2 key is left at its default for every imported cube, so within one definition the
  // level-1 key alone tells them apart. Two files with equal level-1 keys meet in the same slot,
  // and the later one replaces the earlier.
  const CLYRReportCacheL2MapKey level2;
  const GUID& definitionId = r.definitionId;

  // The look-up entry; a live cube under the same keys is replaced.
  GUID replaced = GUID_NULL;
  bool entered = false;
  // The second round is for a lost race: if another thread inserts the definition between Find and
  // Insert, the next Find returns that thread's item and the cube is entered there.
  for (int attempt = 0; attempt < 2 && !entered; ++attempt) {
    ZrBase::SmartPtrI<CubeLKUPItem> item = ZrBase::AttachPtr(run.lookup->Find(definitionId));
    if (!item) {
      if (attempt > 0) return E_UNEXPECTED;
      // The item is filled before it is inserted, since a purge removes items that it finds empty.
      auto level1Item = MakeCounted<CubeLKUPL1Item>();
      level1Item->Entries().emplace(level1, id);
      auto added = MakeCounted<CubeLKUPItem>(definitionId);
      added->Entries().emplace(level2, level1Item);
      if (run.lookup->Insert(added.Get(), definitionId)) {
        Trace(kEntryAddedText, id, run.lookup->BucketIndexOf(definitionId) + 1);
        entered = true;
      }
      continue;  // another thread entered the definition first
    }
    ZrBase::SmartPtrI<CubeInfo> live;
    {
      auto bucket = run.lookup->LockBucketOf(definitionId);
      if (!bucket) return E_UNEXPECTED;
      // The item was found without the bucket lock, so it must be compared again under it. An
      // entry written into an item that has left the table would never be found.
      if (bucket.Get(definitionId) != item.Get()) continue;  // purged meanwhile
      ZrBase::SmartPtrI<CubeLKUPL1Item>& level1Item = item->Entries()[level2];
      if (!level1Item) level1Item = MakeCounted<CubeLKUPL1Item>();
      // A slot created here starts as a zero GUID, which equals GUID_NULL, so replaced tells
      // whether the keys were in use before.
      GUID& slot = level1Item->Entries()[level1];
      replaced = slot;
      slot = id;
      if (replaced != GUID_NULL) live = ZrBase::AttachPtr(run.pool->Find(replaced));
      // Either the slot was new or its old id no longer has a pooled cube. There is nothing to
      // delete in both cases, and setting entered ends the loop.
      if (!live) {
        bucket.MarkDirty();
        Trace(kEntryAddedText, id, bucket.Index() + 1);
        entered = true;
        continue;
      }
    }
    // The bucket lock is already released here, so the deletion runs without it while the slot
    // holds the new id.
    Trace("Cube import: cube \"%1\" has been published with id %2, removing existing cube", r.name, replaced);
    // A re-import of the same cube: the files under its names are to be the
    // ones just staged, so the deletion leaves them in place.
    CLYRCubeInst* const liveCube = live->GetInstance();
    const bool keepFiles = run.sourceDefinitionId == run.targetDefinitionId && replaced == id && liveCube != nullptr;
    // Remembers whether the flag was set, so that a failed deletion restores it only if it was
    // there before.
    const bool hadFiles = keepFiles && (liveCube->GetStatusWord() & Status::kFilesWritten) != 0;
    if (keepFiles) liveCube->ChangeStatus(0, Status::kFilesWritten);
    if (FAILED(DeleteCubeInst(run.pool.Get(), replaced, true))) {
      // The live cube stays reachable under its keys, with its files.
      if (hadFiles) liveCube->ChangeStatus(Status::kFilesWritten, 0);
      // The bucket was unlocked during the deletion, so item and slot are checked anew. The old id
      // goes back only where this import's id still stands, which spares an entry made by another
      // thread. Using find instead of [] avoids creating empty entries.
      auto again = run.lookup->LockBucketOf(definitionId);
      if (again && again.Get(definitionId) == item.Get()) {
        const auto level1Item = item->Entries().find(level2);
        if (level1Item != item->Entries().end() && level1Item->second) {
          const auto at = level1Item->second->Entries().find(level1);
          if (at != level1Item->second->Entries().end() && at->second == id) at->second = replaced;
        }
      }
      Trace("Cube import: fail to remove existing cube from pool. Skip importing cube \"%1\"", r.name);
      return S_OK;
    }
    auto after = run.lookup->LockBucketOf(definitionId);
    if (after) after.MarkDirty();
    Trace(kEntryAddedText, id, run.lookup->BucketIndexOf(definitionId) + 1);
    entered = true;
  }
  if (!entered) return E_UNEXPECTED;

  // Both guards are still armed, so a refused insert deletes the staged file, refunds the quota
  // and leaves the count unchanged.
  if (!run.pool->Insert(entry.Get(), id)) {
    Trace("Cube import: failed to add cube \"%1\" with id %2 to the pool table", r.name, id);
    return S_OK;
  }
  // Pooled: the staged file takes the cube's own name.
  if (!staged.empty()) {
    try {
      ZrFileSystem::MoveFile(staged, r.cubeFilePath);
    } catch (const ZrBase::Message& failure) {
      // Handled here so that one failed move skips one cube; passed on to ImportCubes, it would
      // end the whole run as a folder failure.
      CubeInstLog::Error("Cube import: cannot move %1 to %2: %3", staged, r.cubeFilePath, failure.GetFullText());
      RemoveFromPool(run.pool.Get(), id, 0, true);
      return S_OK;
    }
    staged.clear();
  }
  // From here on the cube counts as imported. An error returned further down ends the run but
  // leaves the cube pooled, counted and charged.
  removeStaged.Dismiss();
  refundQuota.Dismiss();
  cubeCount_.Increment();
  if (count != nullptr) ++*count;
  if (GetSampleCubeFilterSet().Contains(run.targetDefinitionId) || run.markAsSample) {
    cube->ChangeStatus(Status::kSample, 0);
  }
  cubeNames_.Insert(r.name, entry.Get(), false);
  Trace("Cube \"%1\" with id %2 has been imported from %3", r.name, id, run.baseFolder);
  CubeMemory::AddToCounter(ZrPerfMon::kCubeSizeKB, r.sizeKB);
  CubeMemory::AddToCounter(ZrPerfMon::kCubeCount, 1);
  CubeChannels::NotifyCube(*this, id, CubeNotification::kImported);

  if (run.cluster) {
    bool personalised = false;
    if (const HRESULT hr = hHasPersonalizedAttributes(run.target.Get(), &personalised); FAILED(hr)) {
      Trace("Check for personalized attributes for cube \"%1\" with id %2 failed with error %3. Skip cluster "
            "broadcast.",
            r.name, id, ZrLog::Hex(hr));
      return hr;
    }
    // Done before the broadcast. With a positive delay the cube is left to the backup requested at
    // the end.
    if (run.backupDelaySeconds <= 0) cube->Persist(run.keyType, run.key, nullptr, nullptr);
    ZrCOM::ComPtr<CLYRCubeInst> announced(cube);
    if (personalised) {
      // The other nodes enter the cube but never page it in.
      CComObject<CLYRCubeInst>* copy = nullptr;
      if (FAILED(CLYRCubeInst::Create(&copy)) || copy == nullptr) return E_OUTOFMEMORY;
      announced = ZrCOM::ComPtr<CLYRCubeInst>::Attach(copy);
      // The status flag is cleared on a copy because the local cube must keep its own
      // kFilesWritten.
      if (const HRESULT hr = announced->InitFromCubeInfo(id, {}, static_cast<ICLYRCubeInfo*>(cube)); FAILED(hr)) {
        return hr;
      }
      announced->ChangeStatus(0, Status::kFilesWritten);
    }
    // Each array has one element, matching the count of 1 passed to the broadcast.
    const std::array<ULONG, 1> codes{kBroadcastCreated};
    const std::array<ICLYRCubeInfo*, 1> infos{static_cast<ICLYRCubeInfo*>(announced.Get())};
    const std::array<IUnknown*, 1> answers{nullptr};
    BroadcastCubeChange(run.cluster.Get(), run.projectId, 1, codes.data(), infos.data(), answers.data());
  }
  RequestBackup();
  return S_OK;
}
