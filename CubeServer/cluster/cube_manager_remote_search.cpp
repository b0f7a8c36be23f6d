// The search of the other nodes' look-up tables for a cube that answers a
// request: a matching cube of another node is brought into the pool as a
// foreign cube when it is not there yet, and retrieved.
//
// The cluster lock is held only to copy each node's table and node info; the
// tables are then walked under their own bucket locks, and the pool and the
// folders of other nodes are touched after that.
#include <string>
#include <vector>

#include "CubeServer/cluster/cluster_records.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"

namespace {

using ManagerLock = ZrSynch::CriticalSection::SmartLock;
using ClusterLock = ZrSynch::CriticalSection::SmartLock;

// The search modes, by caller (this file names every mode, uses some).
[[maybe_unused]] constexpr LONG kModeView = 0;
[[maybe_unused]] constexpr LONG kModeDocumentDataSet = 1;
constexpr LONG kModeExactKeys = 2;
constexpr LONG kModeIncrementalRefresh = 3;
constexpr LONG kModeClusterQuota = 4;
constexpr LONG kModeLookupOnly = 5;
// "Nothing matches" of the look-up-only mode.
constexpr HRESULT kLookupOnlyNotFound = S_FALSE;

struct Node {
  std::u16string name;
  ZrBase::SmartPtrI<CubeLookupTable> table;
  ZrCOM::ComPtr<ICLYRClusterNodeInfo> info;
};

struct Candidate {
  GUID cubeId{};
  const Node* node = nullptr;
};

// Whether a level-1 entry admits the request in a walking mode.
bool Admits(LONG mode, const CubeLKUPL1Key& entry, const CubeLKUPL1Key& request) {
  const std::set<int32_t>& ids = request.GetIds();
  const ZrCOMShared::CacheUserStruct& user = request.GetUser();
  if (mode == kModeIncrementalRefresh) return entry.MatchExact(ids, user);
  // A request without locales has no first locale: only an entry without
  // locales of its own admits it.
  if (ids.empty()) return entry.MatchExact(ids, user);
  return entry.MatchId(*ids.begin(), user);
}

// The node's candidates for the request, in key order.
void CollectCandidates(LONG mode, const Node& node, const GUID& definitionId, const CLYRReportCacheL2MapKey* level2,
                       const CubeLKUPL1Key& level1, std::vector<Candidate>& candidates) {
  auto bucket = node.table->LockBucketOf(definitionId);
  if (!bucket) return;
  const CubeLKUPItem* item = bucket.Get(definitionId);
  if (item == nullptr) return;
  const CubeLKUPItem::Map& entries = item->Entries();
  if (mode == kModeExactKeys || mode == kModeClusterQuota || mode == kModeLookupOnly) {
    CubeLKUPItem::Map::const_iterator chosen = entries.end();
    if (mode == kModeClusterQuota) {
      chosen = entries.begin();
    } else if (level2 != nullptr) {
      chosen = entries.find(*level2);
    }
    if (chosen == entries.end()) return;
    const auto found = chosen->second->Entries().find(level1);
    if (found != chosen->second->Entries().end()) candidates.push_back({found->second, &node});
    return;
  }
  for (const auto& [key, level1Item] : entries) {
    bool lastPassed = false;
    for (const auto& [entryKey, cubeId] : level1Item->Entries()) {
      lastPassed = Admits(mode, entryKey, level1);
      if (lastPassed) candidates.push_back({cubeId, &node});
    }
    if (lastPassed) break;
  }
}

bool IsMemoryRefusal(HRESULT hr) {
  return hr == KPL_CUBE_EXCEED_MAX_MEMORY_USAGE || hr == KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE;
}

}  // namespace

HRESULT CLYRCubeManager::hFindRemoteCubeInst(LONG mode, const GUID& definitionId,
                                             const CLYRReportCacheL2MapKey* level2, const CubeLKUPL1Key& level1,
                                             GUID* dataVersionId, GUID* cubeId, ICLYRReportInstance** instance,
                                             bool recordStatistics) {
  if (cubeId != nullptr) *cubeId = GUID_NULL;
  if (instance != nullptr) *instance = nullptr;
  const HRESULT notFound = mode == kModeLookupOnly ? kLookupOnlyNotFound : KPL_CUBEENTRY_NOT_FOUND;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  }
  std::vector<Node> nodes;
  {
    ClusterLock hold(clusterLock_);
    for (const auto& [name, entry] : clusterMap_) {
      if (entry.Installed()) nodes.push_back({name, entry.GetLKUPTable(), entry.GetNodeInfo()});
    }
  }
  std::vector<Candidate> candidates;
  for (const Node& node : nodes) CollectCandidates(mode, node, definitionId, level2, level1, candidates);
  if (candidates.empty()) return notFound;

  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    objectSource = objectSource_;
  }
  if (!pool) return notFound;

  for (const Candidate& candidate : candidates) {
    ZrBase::SmartPtrI<CubeInfo> entry = ZrBase::AttachPtr(pool->Find(candidate.cubeId));
    if (!entry) {
      if (mode == kModeLookupOnly || hIsClusterNodeDown(candidate.node->name)) continue;
      ZrCOM::Bstr announced;
      if (FAILED(candidate.node->info->GetCubePath(announced.Receive()))) continue;
      ZrCOM::Bstr path;
      if (const HRESULT hr = hComposeClusterCubePath(candidate.node->name, announced.ToU16String(), path.Receive());
          FAILED(hr)) {
        return hr;
      }
      const HRESULT added =
          AddForeignCube(pool.Get(), path.ToU16String(), candidate.cubeId, nullptr, nullptr, true);
      // Another thread that pooled the id first holds the entry to use.
      if (added != S_OK && added != kCubeIdPooled) continue;
      entry = ZrBase::AttachPtr(pool->Find(candidate.cubeId));
      if (!entry) continue;
    }
    CLYRCubeInst* const cube = entry->GetInstance();
    if (cube == nullptr) continue;
    if (mode == kModeClusterQuota || mode == kModeLookupOnly) {
      if (cubeId != nullptr) *cubeId = candidate.cubeId;
      return S_OK;
    }
    GUID version = GUID_NULL;
    ZrCOM::ComPtr<ICLYRReportInstance> retrieved;
    const HRESULT hr =
        RetrieveCubeInst(objectSource.Get(), cube, &version, retrieved.Receive(), recordStatistics, 0, 0);
    if (SUCCEEDED(hr)) {
      if (cubeId != nullptr) *cubeId = candidate.cubeId;
      if (dataVersionId != nullptr) *dataVersionId = GUID_NULL;
      if (instance != nullptr) *instance = retrieved.Detach();
      return S_OK;
    }
    if (IsMemoryRefusal(hr)) return hr;
  }
  return notFound;
}
