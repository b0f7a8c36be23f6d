// The start-up recovery of what the index files do not name. A cube whose
// files were complete when its publish returned is found again by its
// cube-info file even when the index backup after it never ran (a crash) or
// its bucket file is damaged: every cube-info file of the project folder
// that no pool entry names is pooled, unless its cube was deleted. A pooled
// cube that no look-up entry names gets one from its cube info, with the
// prompt answers of its loaded report instance. Files are never deleted
// here: a cube that cannot be read is reported by name and kept.
#include <optional>
#include <set>
#include <vector>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/filesystem/list_files.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/manager/backup/deletion_marker.h"
#include "CubeServer/manager/backup/lookup_entry_from_cube_info.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/base/guid_text.h"
#include "platform/base/message.h"

namespace {

ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }

constexpr std::u16string_view kInfoSuffix = u"_info.cube";
constexpr size_t kGuidTextLength = 32;

// The cube id a cube-info file is named after, or false for any other name.
bool CubeIdOfInfoFile(const std::u16string& path, GUID& cubeId) {
  const std::u16string name = ZrFileSystem::GetFileName(path);
  if (name.size() != kGuidTextLength + kInfoSuffix.size()) return false;
  if (std::u16string_view(name).substr(kGuidTextLength) != kInfoSuffix) return false;
  return ZrBase::String2Guid(std::u16string_view(name).substr(0, kGuidTextLength), cubeId);
}

// Every entry of a table, taken bucket by bucket.
template <class Table, class Visit>
void ForEachItem(Table& table, Visit&& visit) {
  for (uint32_t index = 0; index < table.GetBucketCount(); ++index) {
    auto bucket = table.LockBucket(index);
    bucket.ForEach(visit);
  }
}

}  // namespace

int32_t CLYRCubeManager::hPoolUnindexedCubes(CubePoolTable* pool) {
  if (pool == nullptr) return 0;
  const std::u16string directory = cubeDirectory_;

  // An index written before a deletion whose files' removal was deferred
  // still names the cube: it stays out of the pool, and its files are left
  // to the deferred clean-up again.
  // The marks are read with one listing; when the folder cannot be listed,
  // each cube's mark is looked for on its own.
  const std::optional<std::set<GUID, GuidLessC>> marks = DeletionMarker::ListMarked(directory);
  const auto isMarked = [&](const GUID& cubeId) {
    return marks ? marks->count(cubeId) != 0 : DeletionMarker::Exists(directory, cubeId);
  };
  std::vector<GUID> marked;
  ForEachItem(*pool, [&](const GUID& cubeId, CubeInfo&) {
    if (isMarked(cubeId)) marked.push_back(cubeId);
  });
  for (const GUID& cubeId : marked) {
    pool->Remove(cubeId, nullptr);
    ZrCOM::ObjectLockGuard hold(*this);
    pendingDeletions_.emplace(cubeId, PendingDeletion{ZrDataType::DateTime::Now(), false});
  }

  std::unique_ptr<ZrDataType::StringCollection> found;
  try {
    found = ZrFileSystem::ListFiles(ZrFileSystem::CombinePath(directory, u"*_info.cube"));
  } catch (const ZrBase::Message& failure) {
    Globals().CubeServerError().Log("Cube Manager: the cube folder %1 could not be listed: %2", directory, failure);
    return 0;
  }
  int32_t pooled = 0;
  for (const std::u16string& path : *found) {
    GUID cubeId{};
    if (!CubeIdOfInfoFile(path, cubeId)) continue;
    const ZrBase::SmartPtrI<CubeInfo> present = ZrBase::AttachPtr(pool->Find(cubeId));
    if (present) continue;
    if (isMarked(cubeId)) {
      ZrCOM::ObjectLockGuard hold(*this);
      pendingDeletions_.emplace(cubeId, PendingDeletion{ZrDataType::DateTime::Now(), false});
      continue;
    }
    const auto entry = MakeCounted<CubeInfo>();
    if (entry->GetInstance() == nullptr) return pooled;
    entry->GetInstance()->SetID(cubeId);
    if (!pool->Insert(entry.Get(), cubeId)) continue;
    ++pooled;
    Globals().CubeServerInfo().Log("Cube Manager: the cube %1 is not in the index; it is read from %2.", cubeId,
                                   path);
  }
  return pooled;
}

void CLYRCubeManager::hMakeMissingLookupEntries() {
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  std::u16string directory;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    lookup = lookupTable_;
    pool = poolTable_;
    directory = cubeDirectory_;
  }
  if (!lookup || !pool) return;

  std::set<GUID, GuidLessC> named;
  ForEachItem(*lookup.Get(), [&named](const GUID&, CubeLKUPItem& item) {
    for (const auto& [level2, level1Item] : item.Entries()) {
      if (!level1Item) continue;
      for (const auto& [level1, cubeId] : level1Item->Entries()) named.insert(cubeId);
    }
  });
  std::vector<ZrBase::SmartPtrI<CubeInfo>> unnamed;
  ForEachItem(*pool.Get(), [&](const GUID& cubeId, CubeInfo& entry) {
    if (named.count(cubeId) == 0 && entry.GetInstance() != nullptr && !entry.GetInstance()->IsForeign()) {
      unnamed.emplace_back(&entry);
    }
  });

  for (const ZrBase::SmartPtrI<CubeInfo>& entry : unnamed) {
    CLYRCubeInst& cube = *entry->GetInstance();
    const GUID cubeId = entry->GetKey();
    // The prompt answers are in the cube file only: the cube is loaded.
    ZrCOM::ComPtr<ICLYRReportInstance> report;
    HRESULT hr = PageInCubeInst(&cube, report.Receive(), true, false, GUID_NULL, GUID_NULL);
    CLYRReportCacheL2MapKey level2;
    if (SUCCEEDED(hr) && !report) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
      const ReportUseGuard use(report.Get());
      hr = RequestRoad::MakeLevel2Key(report.Get(), level2);
    }
    if (SUCCEEDED(hr)) hr = LookupEntryFromCubeInfo::Add(*lookup.Get(), cube, level2);
    if (FAILED(hr)) {
      Globals().CubeServerError().Log(
          "Cube Manager: no look-up entry could be made for the cube %1 from %2 (error %3); the cube is kept but "
          "not served.",
          cubeId, GetCubeInfoFileName(directory, cubeId), ZrLog::Hex(static_cast<uint32_t>(hr)));
    } else if (hr == S_OK) {
      Globals().CubeServerInfo().Log("Cube Manager: the look-up entry of the cube %1 is made from its cube info.",
                                     cubeId);
    }
  }
}
