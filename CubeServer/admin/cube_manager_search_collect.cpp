// Collecting the pooled cubes a search selects: by direct look-up of the
// instance ids or definition ids that are the whole selection, or by a walk
// over every bucket of the pool. Every selected cube's definition is checked
// with the metadata outside any table lock; a cube whose definition is gone
// is deleted with announcement and left out.
#include <atomic>
#include <utility>

#include "CubeServer/admin/cube_search_request.h"
#include "CubeServer/admin/cube_search_walk.h"
#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

using ZrCOMShared::CFieldFilter;
using Entries = std::vector<ZrBase::SmartPtrI<CubeInfo>>;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

namespace {

std::atomic<int64_t> walkedEntries{0};

// The instance ids the definition's look-up item maps to, read under that
// look-up bucket's lock alone.
std::vector<GUID> InstancesOfDefinition(CubeLookupTable& lookup, const GUID& definitionId) {
  std::vector<GUID> ids;
  auto bucket = lookup.LockBucketOf(definitionId);
  if (!bucket) return ids;
  const CubeLKUPItem* item = bucket.Get(definitionId);
  if (item == nullptr) return ids;
  for (const auto& [level2, level1] : item->Entries()) {
    if (!level1) continue;
    for (const auto& [key, cubeId] : level1->Entries()) ids.push_back(cubeId);
  }
  return ids;
}

// The pool entries of the direct look-ups, each once, in the order named.
Entries LookUpDirectly(CubePoolTable& pool, CubeLookupTable* lookup, const std::vector<CFieldFilter>& direct) {
  std::vector<GUID> ids;
  for (const CFieldFilter& filter : direct) {
    const GUID named = static_cast<GUID>(filter.Value());
    if (named == GUID_NULL) continue;
    if (filter.Field() == LyrCubeInfoInstanceId) {
      ids.push_back(named);
    } else if (lookup != nullptr) {
      for (const GUID& id : InstancesOfDefinition(*lookup, named)) ids.push_back(id);
    }
  }
  Entries found;
  std::set<GUID, GuidLessC> seen;
  for (const GUID& id : ids) {
    if (id == GUID_NULL || !seen.insert(id).second) continue;
    ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool.Find(id));
    if (entry && entry->GetInstance() != nullptr) found.push_back(std::move(entry));
  }
  return found;
}

// The entries of every bucket that match the condition. One bucket lock at
// a time, and under it each instance's own lock through the match.
Entries WalkPool(CubePoolTable& pool, const ZrCOMShared::CCondition& condition) {
  Entries matches;
  const uint32_t buckets = pool.GetBucketCount();
  for (uint32_t index = 0; index < buckets; ++index) {
    auto bucket = pool.LockBucket(index);
    if (!bucket) continue;
    bucket.ForEach([&](const GUID&, CubeInfo& entry) {
      walkedEntries.fetch_add(1, std::memory_order_relaxed);
      if (entry.Match(&condition)) matches.push_back(ZrBase::SmartPtrI<CubeInfo>(&entry));
    });
  }
  return matches;
}

}  // namespace

int64_t CubeSearchWalk::EntriesVisited() { return walkedEntries.load(std::memory_order_relaxed); }

HRESULT CLYRCubeManager::CollectMatchingCubes(const SearchFilters& filters, Entries& cubes) {
  cubes.clear();
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_ || !poolTable_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    lookup = lookupTable_;
    objectSource = objectSource_;
  }
  Entries candidates = filters.condition.Empty() && !filters.direct.empty()
                           ? LookUpDirectly(*pool, lookup.Get(), filters.direct)
                           : WalkPool(*pool, filters.condition);
  // Only a definition the metadata no longer has deletes; a check that
  // could not be made leaves the cube selected.
  for (ZrBase::SmartPtrI<CubeInfo>& entry : candidates) {
    CLYRCubeInst* cube = entry->GetInstance();
    const HRESULT checked = objectSource ? cube->CheckWithMD(objectSource.Get()) : S_OK;
    if (CubeDefinition::DefinitionIsGone(checked)) {
      DeleteCubeInst(pool.Get(), entry->GetKey(), true);
      continue;
    }
    cubes.push_back(std::move(entry));
  }
  return S_OK;
}

HRESULT CLYRCubeManager::CollectMatchingCubeIds(const SearchFilters& filters, std::vector<GUID>& ids) {
  ids.clear();
  Entries cubes;
  const HRESULT hr = CollectMatchingCubes(filters, cubes);
  ids.reserve(cubes.size());
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : cubes) ids.push_back(entry->GetKey());
  return hr;
}
