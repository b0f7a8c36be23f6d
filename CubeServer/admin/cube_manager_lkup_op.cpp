// CLYRCubeManager::LKUPOp: walks the whole local look-up table, bucket by
// bucket, each under its own lock. The purge (op 2, before every backup and
// at shut-down) erases the entries whose cube has left the pool and the
// items they leave empty, so stale entries do not pile up in the look-up
// files. The completion of restored keys (op 7, at start-up) rebuilds the
// prompt answers of every level-2 key read from the files, so that the key a
// request builds finds the restored cube instead of making a second one.
#include <vector>

#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;

constexpr LONG kPurge = 2;
constexpr LONG kCompleteRestoredKeys = 7;
constexpr LONG kResubmitActiveCubes = 8;

// Pool entries found during a walk: released after the bucket lock, so that
// an entry the pool dropped meanwhile is destroyed outside it.
using HeldEntries = std::vector<ZrBase::SmartPtrI<CubeInfo>>;

// Erases the item's level-1 entries whose cube is not pooled or has no
// instance, then the level-2 entries left empty. True when it changed.
bool PurgeItem(CubeLKUPItem& item, CubePoolTable* pool, HeldEntries& held) {
  bool changed = false;
  CubeLKUPItem::Map& level2 = item.Entries();
  for (auto at = level2.begin(); at != level2.end();) {
    if (CubeLKUPL1Item* level1 = at->second.Get()) {
      CubeLKUPL1Item::Map& entries = level1->Entries();
      for (auto entry = entries.begin(); entry != entries.end();) {
        ZrBase::SmartPtrI<CubeInfo> pooled =
            pool != nullptr ? ZrBase::AttachPtr(pool->Find(entry->second)) : ZrBase::SmartPtrI<CubeInfo>();
        const bool stays = pooled && pooled->GetInstance() != nullptr;
        if (pooled) held.push_back(std::move(pooled));
        if (stays) {
          ++entry;
        } else {
          entry = entries.erase(entry);
          changed = true;
        }
      }
    }
    if (!at->second || at->second->Entries().empty()) {
      at = level2.erase(at);
      changed = true;
    } else {
      ++at;
    }
  }
  return changed;
}

// Removes the items that the walk of one bucket left empty. The bucket is
// locked again and each item checked once more, because a request may have
// entered a cube into it since; the removed items are released after the
// lock.
void RemoveEmptiedItems(CubeLookupTable& lookup, const std::vector<GUID>& keys) {
  std::vector<ZrBase::SmartPtrI<CubeLKUPItem>> removed;
  for (const GUID& key : keys) {
    auto bucket = lookup.LockBucketOf(key);
    const CubeLKUPItem* item = bucket ? bucket.Get(key) : nullptr;
    if (item == nullptr || !item->Entries().empty()) continue;
    CubeLKUPItem* taken = nullptr;
    if (lookup.Remove(key, &taken) == 0) removed.push_back(ZrBase::AttachPtr(taken));
  }
}

void Purge(CubeLookupTable& lookup, CubePoolTable* pool) {
  for (uint32_t index = 0; index < lookup.GetBucketCount(); ++index) {
    HeldEntries held;
    std::vector<GUID> emptied;
    {
      auto bucket = lookup.LockBucket(index);
      if (!bucket) continue;
      bool changed = false;
      bucket.ForEach([&](const GUID& key, CubeLKUPItem& item) {
        if (PurgeItem(item, pool, held)) changed = true;
        if (item.Entries().empty()) emptied.push_back(key);
      });
      if (changed) bucket.MarkDirty();
    }
    RemoveEmptiedItems(lookup, emptied);
  }
}

void CompleteRestoredKeys(CubeLookupTable& lookup, ICLYRObjectSource* objectSource) {
  for (uint32_t index = 0; index < lookup.GetBucketCount(); ++index) {
    auto bucket = lookup.LockBucket(index);
    if (!bucket) continue;
    size_t erased = 0;
    bucket.ForEach([&](const GUID&, CubeLKUPItem& item) { erased += item.ResolveKeys(objectSource); });
    if (erased == 0) continue;
    for (size_t logged = 0; logged < erased; ++logged) {
      CubeInstLog::Error("failed to load resolution");
    }
    bucket.MarkDirty();
  }
}

}  // namespace

HRESULT CLYRCubeManager::LKUPOp(LONG opCode, bool requireInitialised, IUnknown* context, const GUID* filter) {
  if (opCode == kResubmitActiveCubes) return hResubmitActiveCubes(requireInitialised, context, filter);
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    ManagerLock hold(GetObjectLock());
    if (requireInitialised && !initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    lookup = lookupTable_;
    pool = poolTable_;
    objectSource = objectSource_;
  }
  if (!lookup) return S_OK;
  switch (opCode) {
    case kPurge:
      Purge(*lookup, pool.Get());
      return S_OK;
    case kCompleteRestoredKeys:
      // Without the object source no key can be completed; the keys stay as
      // read (erasing them would lose the restored look-up entries), and a
      // backup saves them again with their prompt answers.
      if (objectSource) CompleteRestoredKeys(*lookup, objectSource.Get());
      return S_OK;
    default:
      break;
  }
  // An op without action ends at the first level-1 entry of the table.
  for (uint32_t index = 0; index < lookup->GetBucketCount(); ++index) {
    auto bucket = lookup->LockBucket(index);
    if (!bucket) continue;
    bool met = false;
    bucket.ForEach([&](const GUID&, CubeLKUPItem& item) {
      for (const auto& [level2, level1] : item.Entries()) met = met || (level1 && !level1->Entries().empty());
    });
    if (met) return E_UNEXPECTED;
  }
  return S_OK;
}
