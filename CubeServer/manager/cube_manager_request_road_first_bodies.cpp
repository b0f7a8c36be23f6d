// First bodies of the operations the request road calls whose own source
// files come later: the retrieval of a pooled cube, the job entry of a cube
// report, the search of other nodes and the report-instance state copy. Each
// is a weak definition doing the least a single node needs, so the real body
// replaces it at link time without touching this file; remove a body here
// once its real one is in.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager_request_road.h"
#include "CubeServer/manager/cube_manager_request_road_support.h"
#include "platform/perfmon/performance_monitor.h"

// Ties the look-up table, which leads from a report's keys to a cube id, to the pool table, which
// leads from that id to the cube. CreateEntryForJob finds or adds the id in both and claims the
// cube for a job; GetCubeInst later takes the id to the pool and lets RetrieveCubeInst load the
// cube if needed. The manager's lock is held just long enough to copy shared pointers and
// settings, while a look-up bucket has its own lock. An id may outlive its pool entry, and
// CreateEntryForJob replaces such an id.
#define CUBESERVER_FIRST_BODY __attribute__((weak))

namespace {

using namespace RequestRoad;

// Cube option flags of a report that calls for a cube.
constexpr LONG kCubeOptionCube = 0x1;
// Rules out a cube unless kCubeOptionCube is set as well.
constexpr LONG kCubeOptionNoCube = 0x80;
constexpr LONG kCubeOptionAlternative = 0x80000;
// The report's cube option flags do not call for a cube.
constexpr HRESULT kNoCubeWanted = 0x33E;

}  // namespace

// Hands out the cube's report instance, loading the cube (through the memory
// reservation, swapping allowed) when it is not in memory.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::RetrieveCubeInst(ICLYRObjectSource* objectSource,
                                                                CLYRCubeInst* instance, GUID* dataVersionId,
                                                                ICLYRReportInstance** reportInstance,
                                                                bool recordStatistics, LONG /*retrieveOptions*/,
                                                                LONG /*statisticsCode*/) {
  // Cleared before the checks, so an early failure never leaves a stale pointer with the caller.
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (instance == nullptr || reportInstance == nullptr) return E_POINTER;
  const GUID version = instance->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId);
  // A null pointer or GUID_NULL accepts whatever version the cube holds. A specific version has to
  // match, so a request for data that has since been replaced is answered as not found.
  if (dataVersionId != nullptr && *dataVersionId != GUID_NULL && *dataVersionId != version) {
    return KPL_CUBEENTRY_NOT_FOUND;
  }
  HRESULT hr = instance->GetReportInstance(reportInstance);
  // S_FALSE means the cube has no report instance in memory, so Load has to supply one; real
  // failures skip this branch and are returned below.
  if (hr == S_FALSE) {
    hr = instance->Load(objectSource, 0, reportInstance, this, true);
    if (FAILED(hr) || *reportInstance == nullptr) return hr;
  }
  if (FAILED(hr)) return hr;
  if (*reportInstance == nullptr) return E_UNEXPECTED;
  if (recordStatistics) instance->RecordHit();
  // Moving a used cube to the back keeps the list ordered by last use. The status is read after
  // the load, so a cube loaded by this very call is moved too.
  if ((instance->GetStatusWord() & CubeInstStatus::kLoaded) != 0) loadedCubes_.MoveToBack(instance);
  // Tells a caller that asked for no particular version which one it received.
  if (dataVersionId != nullptr) *dataVersionId = version;
  return S_OK;
}

// Turns a cube id into its pool entry and leaves versions, loading and statistics to
// RetrieveCubeInst.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeInst(const GUID& cubeId, GUID* dataVersionId,
                                                           ICLYRReportInstance** reportInstance,
                                                           bool recordStatistics, LONG retrieveOptions,
                                                           LONG statisticsCode) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    // The pointers are copied under the lock and used after it is released, so a slow load does
    // not hold up other users of the manager.
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
    objectSource = objectSource_;
  }
  // AttachPtr takes over the reference from Find. The entry is held until RetrieveCubeInst has
  // returned, so a removal from the pool meanwhile does not take the entry away.
  const ZrBase::SmartPtrI<CubeInfo> entry =
      pool ? ZrBase::AttachPtr(pool->Find(cubeId)) : ZrBase::SmartPtrI<CubeInfo>();
  // A missing pool, a missing entry and an entry without a cube all give the same answer.
  if (!entry || entry->GetInstance() == nullptr) return KPL_CUBEENTRY_NOT_FOUND;
  return RetrieveCubeInst(objectSource.Get(), entry->GetInstance(), dataVersionId, reportInstance, recordStatistics,
                          retrieveOptions, statisticsCode);
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::RemoveFromPool(CubePoolTable* pool, const GUID& cubeId,
                                                              LONG /*sizeKB*/, bool foreign) {
  if (pool == nullptr) return E_INVALIDARG;
  CubeInfo* removed = nullptr;
  // A nonzero result is returned before the counters are touched, so removing the same id twice
  // does not count down twice.
  if (const int32_t result = pool->Remove(cubeId, &removed); result != 0) return result;
  // Takes over the reference the table handed back and releases it when the method returns.
  const auto released = ZrBase::AttachPtr(removed);
  // Only cubes that are not foreign lower the performance counter and the manager's own count.
  if (!foreign) {
    ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, -1);
    cubeCount_.Decrement();
  }
  Trace("Cube Pool Table: Cube with ID %1 is removed", cubeId);
  return S_OK;
}

// Takes the cube out of the pool only. Its id may stay in the look-up table until
// CreateEntryForJob meets it there and finds no pool entry behind it.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::DeleteCubeInstById(const GUID& cubeId) {
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    pool = poolTable_;
  }
  if (!pool) return S_OK;
  const HRESULT hr = RemoveFromPool(pool.Get(), cubeId, 0, false);
  // Deleting an id that is already gone counts as success, so the call can be repeated.
  return hr == S_FALSE ? S_OK : hr;
}

// The report objects are the host's; this node copies none.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hCopyRIObjects(ICLYRReportInstance* source,
                                                              ICLYRReportInstance* target, LONG /*mode*/) {
  // Checks the pointers and ignores the mode. When the definition in
  // cube_manager_report_objects.cpp is linked in, it takes the place of this one.
  return source == nullptr || target == nullptr ? E_POINTER : S_OK;
}

// Finds or makes the pool entry the job publishes into: an entry whose cube
// is pooled is claimed for the job, a stale one is replaced, a report
// without an entry gets one at all three look-up levels.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CreateEntryForJob(ICLYRReportInstance* instance, LONG* jobId,
                                                                 bool lookupOnly, bool remoteRetry) {
  if (instance == nullptr) return E_INVALIDARG;
  LONG job = -1;
  if (const HRESULT hr = instance->GetJobId(&job); FAILED(hr)) return hr;
  // A look-up skips the option checks and the connection counter, so it changes nothing on this
  // path.
  if (!lookupOnly) {
    LONG options = 0;
    if (const HRESULT hr = instance->GetCubeOptionFlags(&options); FAILED(hr)) return hr;
    // Options 0x1 and 0x81 want a cube, since the cube bit outweighs 0x80. 0x80000 alone wants one
    // too, but 0x80080 does not: masked with 0x81 it leaves just 0x80.
    const bool wanted = (options & (kCubeOptionCube | kCubeOptionAlternative)) != 0 &&
                        (options & (kCubeOptionCube | kCubeOptionNoCube)) != kCubeOptionNoCube;
    if (!wanted && !remoteRetry) return kNoCubeWanted;
    uint32_t optionWord = 0;
    {
      ZrCOM::ObjectLockGuard hold(*this);
      optionWord = optionWord_;
    }
    // With connection-aware matching on, the counter gets 2 for a report with its own connection
    // list and 1 for others; those others end here with S_OK and no entry.
    if ((optionWord & kConnectionAwareMatching) != 0) {
      const bool own = (options & kOwnConnectionList) != 0;
      if (const HRESULT hr = instance->AddToCounter(kCounterConnectionMatching, own ? 2 : 1); FAILED(hr)) return hr;
      if (!own) return S_OK;
    }
    Trace("Cube Manager: creating entry for job  %1", job);
  }

  GUID definitionId{};
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;
  if (const HRESULT hr = BuildLookupKeys(instance, &definitionId, &level2, &level1); FAILED(hr)) return hr;
  ZrBase::SmartPtrI<CubeLookupTable> lookup;
  ZrBase::SmartPtrI<CubePoolTable> pool;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
    lookup = lookupTable_;
    pool = poolTable_;
  }
  if (!lookup || !pool) return E_UNEXPECTED;

  // Makes a new id and a pool entry for it. Attach runs before the result is returned, so `entry`
  // owns whatever was created even when the call reports a failure.
  auto makeEntry = [&](GUID& cubeId, ZrBase::SmartPtrI<CubeInfo>& entry) -> HRESULT {
    if (const HRESULT hr = CoCreateGuid(&cubeId); FAILED(hr)) return hr;
    CubeInfo* created = nullptr;
    const HRESULT hr = CreatePoolEntry(pool.Get(), instance, cubeId, level1, &created);
    entry.Attach(created);
    return hr;
  };

  GUID cubeId{};
  ZrBase::SmartPtrI<CubeInfo> entry;
  bool created = false;
  bool itemFound = false;
  {
    // The bucket stays locked from the search to the insertion, so two jobs with the same keys
    // cannot both miss and add an entry each.
    auto bucket = lookup->LockBucketOf(definitionId);
    if (!bucket) return E_UNEXPECTED;
    if (CubeLKUPItem* item = bucket.Get(definitionId)) {
      itemFound = true;
      ZrBase::SmartPtrI<CubeLKUPL1Item> level1Item;
      // The path runs from definition id to level 2 key to level 1 key to cube id; a gap at either
      // level leaves `entry` empty.
      if (const auto at = item->Entries().find(level2); at != item->Entries().end()) level1Item = at->second;
      if (level1Item) {
        const auto at = level1Item->Entries().find(level1);
        if (at != level1Item->Entries().end()) {
          cubeId = at->second;
          entry.Attach(pool->Find(cubeId));
          if (!entry && !lookupOnly) {
            // The stale id has to go first: emplace does not overwrite an existing key, so the new
            // id added below would be dropped. A look-up leaves the stale id in place.
            level1Item->Entries().erase(at);
            bucket.MarkDirty();
          }
        }
      }
      if (!entry) {
        if (lookupOnly) return S_FALSE;
        if (const HRESULT hr = makeEntry(cubeId, entry); FAILED(hr)) return hr;
        // A level 2 key seen for the first time needs its own level 1 map before the id can be
        // stored.
        if (!level1Item) {
          level1Item = MakeCounted<CubeLKUPL1Item>();
          item->Entries().emplace(level2, level1Item);
        }
        level1Item->Entries().emplace(level1, cubeId);
        bucket.MarkDirty();
        created = true;
        Trace("Cube Manager: entry with ID %1 is added to Lookup bucket %2 by job %3", cubeId, bucket.Index() + 1,
              job);
      }
    }
  }
  // The definition has no item yet and the bucket is no longer locked here, so another request may
  // add one first; Insert detects that.
  if (!itemFound) {
    if (lookupOnly) return S_FALSE;
    if (const HRESULT hr = makeEntry(cubeId, entry); FAILED(hr)) return hr;
    // The item is filled in completely before Insert publishes it, so other requests never see it
    // without its cube id.
    auto level1Item = MakeCounted<CubeLKUPL1Item>();
    level1Item->Entries().emplace(level1, cubeId);
    auto item = MakeCounted<CubeLKUPItem>(definitionId);
    item->Entries().emplace(level2, level1Item);
    if (!lookup->Insert(item.Get(), definitionId)) {
      // The pool entry just made has no look-up path leading to it, so it is taken out again.
      RemoveFromPool(pool.Get(), cubeId, 0, false);
      return kEntryNotAdded;
    }
    created = true;
    Trace("Cube Manager: entry with ID %1 is added to Lookup bucket %2 by job %3", cubeId,
          lookup->BucketIndexOf(definitionId) + 1, job);
  }

  CLYRCubeInst* cube = entry->GetInstance();
  if (cube == nullptr) return E_UNEXPECTED;
  // Only an entry that was found has to be claimed; a look-up stops here after setting the id and
  // leaves the cube unclaimed.
  if (!created) {
    if (lookupOnly) return instance->SetCubeInstanceId(cubeId);
    LONG holder = -1;
    const HRESULT hr = cube->MarkProcessing(job, &holder, nullptr);
    if (hr == KPL_CUBE_EXECUTING) {
      // The job that already holds the cube goes both to the caller and into the raised message;
      // ProcessCubeReport hands it on as its own `jobId`.
      if (jobId != nullptr) *jobId = holder;
      const std::u16string name = cube->GetField(&ZrCOMShared::CubeInfoRecord::name);
      return Raise(KPL_CUBE_EXECUTING_CUBE, std::u16string_view(name), holder);
    }
    if (FAILED(hr)) return hr;
    Trace("Cube Manager: entry with ID %1 is set to processing by job %2", cubeId, job);
  }
  if (const HRESULT hr = cube->SetPublishingReportInstance(instance); FAILED(hr)) return hr;
  const HRESULT set = instance->SetCubeInstanceId(cubeId);
  if (FAILED(set)) return set;
  // S_FALSE says the instance already named another entry, so this one is taken out of the pool,
  // whether it was made or claimed here.
  if (set == S_FALSE) {
    DeleteCubeInstById(cubeId);
    return kEntryNotAdded;
  }
  return S_OK;
}

// A single node finds no cube on other nodes.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hFindRemoteCubeInst(LONG mode, const GUID& /*definitionId*/,
                                                                   const CLYRReportCacheL2MapKey* /*level2*/,
                                                                   const CubeLKUPL1Key& /*level1*/,
                                                                   GUID* /*dataVersionId*/, GUID* cubeId,
                                                                   ICLYRReportInstance** instance,
                                                                   bool /*recordStatistics*/) {
  if (cubeId != nullptr) *cubeId = GUID_NULL;
  if (instance != nullptr) *instance = nullptr;
  // For a pure look-up, finding nothing is a normal answer, which LookupCubeInstID passes on; in
  // other modes it is a failure.
  return mode == kRemoteLookupOnly ? S_FALSE : KPL_CUBEENTRY_NOT_FOUND;
}

// The requester keeps its own state; the link to C gives it the cube.
CUBESERVER_FIRST_BODY HRESULT RI::UpdateState(CLYRCubeManager* /*manager*/, ICLYRReportInstance* source,
                                              ICLYRReportInstance* target, LONG /*mode*/) {
  return source == nullptr || target == nullptr ? E_POINTER : S_OK;
}

CUBESERVER_FIRST_BODY HRESULT RI::UpdateState2(CLYRCubeManager* /*manager*/, ICLYRReportInstance* source,
                                               ICLYRReportInstance* target) {
  // Copies nothing and only checks the pointers, so LinkByInstanceId finishes a view with the link
  // alone while this body is in use.
  return source == nullptr || target == nullptr ? E_POINTER : S_OK;
}
