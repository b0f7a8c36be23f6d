// The pool entry a cube report's job publishes into, made before the job
// runs: the look-up entry of the report's keys names a pooled cube, which is
// claimed for the job, or a new pool entry with a new cube instance id is
// made and entered at all three look-up levels.
//
// Locking: the look-up bucket of the report (508) is held while its level-2
// and level-1 maps are read and changed and while a new pool entry is added
// (the pool bucket, 507, nests inside); it is released before an existing
// cube is retrieved or claimed. The manager lock is held only to copy the
// tables and values.
#include <optional>
#include <string>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/road/cube_manager_job_entry_support.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

namespace {

using namespace RequestRoad;
using namespace JobEntry;
using CubeChannels::LocalNow;

// Cube option flags of a report that calls for a cube.
constexpr LONG kCubeOptionCube = 0x1;
constexpr LONG kCubeOptionNoCube = 0x80;
constexpr LONG kCubeOptionAlternative = 0x80000;

// The report's cube option flags do not call for a cube.
constexpr HRESULT kNoCubeWanted = 0x33E;

constexpr std::string_view kEntryAddedText = "Cube Manager: entry with ID %1 is added to Lookup bucket %2 by job %3";

bool CubeWanted(LONG options) {
  const bool calledFor = (options & (kCubeOptionCube | kCubeOptionAlternative)) != 0;
  const bool refused = (options & (kCubeOptionCube | kCubeOptionNoCube)) == kCubeOptionNoCube;
  return calledFor && !refused;
}

}  // namespace

HRESULT CLYRCubeManager::CreateEntryForJob(ICLYRReportInstance* instance, LONG* jobId, bool lookupOnly,
                                           bool remoteRetry) {
  if (instance == nullptr) return E_INVALIDARG;
  JobRequest request;
  request.instance = instance;
  if (const HRESULT hr = ReadJobDefinition(instance, request); FAILED(hr) || !request.info) {
    // A definition without object information gets no entry; a look-up
    // finds nothing for it.
    return SUCCEEDED(hr) && lookupOnly ? S_FALSE : hr;
  }

  if (!lookupOnly) {
    LONG options = 0;
    if (const HRESULT hr = instance->GetCubeOptionFlags(&options); FAILED(hr)) return hr;
    if (!CubeWanted(options) && !remoteRetry) return kNoCubeWanted;
    uint32_t optionWord = 0;
    {
      ZrCOM::ObjectLockGuard hold(*this);
      optionWord = optionWord_;
    }
    // Connection-aware matching: a job that brings its own connection list
    // goes on; any other counts and ends here.
    if ((optionWord & kConnectionAwareMatching) != 0) {
      const bool own = (options & kOwnConnectionList) != 0;
      if (const HRESULT hr = instance->AddToCounter(kCounterConnectionMatching, own ? 2 : 1); FAILED(hr)) return hr;
      if (!own) return S_OK;
    }
    Trace("Cube Manager: creating entry for job  %1", request.job);
  }

  if (const HRESULT hr = BuildLookupKeys(instance, &request.definitionId, &request.level2, &request.level1);
      FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = ReadJobUser(instance, request); FAILED(hr)) return hr;

  JobTables tables;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) return Raise(KPL_CUBEMANANGER_NOT_INITIALIZED);
    tables.lookup = lookupTable_;
    tables.pool = poolTable_;
    tables.objectSource = objectSource_;
    tables.projectId = projectId_;
    tables.projectLocale = static_cast<LONG>(projectLocale_);
  }
  if (!tables.lookup || !tables.pool) return E_UNEXPECTED;

  JobEntryState entry;
  const HRESULT found = FindOrAddJobEntry(*this, request, tables, lookupOnly, entry);
  if (found != S_OK) return found;

  CLYRCubeInst* cube = entry.poolEntry ? entry.poolEntry->GetInstance() : nullptr;
  if (cube == nullptr) return E_UNEXPECTED;

  std::optional<ReportUseGuard> cubeReportUse;
  if (!entry.created) {
    // The cube's report instance, for the link of the last step; a cube that
    // cannot be handed out now is still claimed (its own state decides).
    GUID version = cube->GetField(&ZrCOMShared::CubeInfoRecord::dataVersionId);
    if (SUCCEEDED(RetrieveCubeInst(tables.objectSource.Get(), cube, &version, entry.cubeReport.Receive(), false, 0,
                                   0)) &&
        entry.cubeReport) {
      cubeReportUse.emplace(entry.cubeReport.Get());
    } else {
      entry.cubeReport.Reset();
    }
    if (lookupOnly) {
      const HRESULT set = instance->SetCubeInstanceId(entry.cubeId);
      return FAILED(set) ? set : S_OK;
    }
    std::u16string oldName;
    std::u16string newName;
    if (const HRESULT hr = ClaimCubeForJob(request, tables, entry, jobId, oldName, newName); FAILED(hr)) return hr;
    if (newName != oldName) {
      if (!oldName.empty()) cubeNames_.Remove(oldName, entry.poolEntry.Get());
      if (!newName.empty()) cubeNames_.Insert(newName, entry.poolEntry.Get(), false);
    }
  } else {
    hRecordCubeStatistics(cube, CubeStatisticsEvent::kPoolEntryForJob, entry.start, entry.end, entry.cubeId, request.userId,
                          request.secondUserId);
    const std::u16string name = cube->GetField(&ZrCOMShared::CubeInfoRecord::name);
    if (!name.empty()) cubeNames_.Insert(name, entry.poolEntry.Get(), false);
  }

  if (const HRESULT hr = cube->SetPublishingReportInstance(instance); FAILED(hr)) return hr;
  const HRESULT set = instance->SetCubeInstanceId(entry.cubeId);
  if (FAILED(set)) return set;
  if (set == S_FALSE) {
    // The instance names another entry already: a new entry goes again; a
    // claimed cube keeps its data and is only released by this job.
    if (entry.created) {
      DeleteCubeInstById(entry.cubeId);
    } else {
      cube->CancelProcessing();
    }
    return kEntryNotAdded;
  }
  return LinkJobToCubeData(*this, request, entry);
}

namespace JobEntry {

HRESULT FindOrAddJobEntry(CLYRCubeManager& manager, const JobRequest& request, const JobTables& tables,
                          bool lookupOnly, JobEntryState& entry) {
  // Makes the new pool entry for the job; the caller enters its id.
  auto makePoolEntry = [&]() -> HRESULT {
    if (const HRESULT hr = CoCreateGuid(&entry.cubeId); FAILED(hr)) return hr;
    entry.start = LocalNow();
    CubeInfo* created = nullptr;
    const HRESULT hr = manager.CreatePoolEntry(tables.pool.Get(), request.instance, entry.cubeId, request.level1, &created);
    entry.poolEntry.Attach(created);
    if (FAILED(hr)) return hr;
    if (!entry.poolEntry) return E_UNEXPECTED;
    entry.end = LocalNow();
    entry.created = true;
    return S_OK;
  };

  ZrBase::SmartPtrI<CubeLKUPItem> item = ZrBase::AttachPtr(tables.lookup->Find(request.definitionId));
  if (item) {
    auto bucket = tables.lookup->LockBucketOf(request.definitionId);
    if (!bucket) return E_UNEXPECTED;
    // A purge may have taken the item out since the find: then the report
    // has no item and gets a new one below.
    if (bucket.Get(request.definitionId) == item.Get()) {
      ZrBase::SmartPtrI<CubeLKUPL1Item> level1Item;
      if (const auto at = item->Entries().find(request.level2); at != item->Entries().end()) {
        level1Item = at->second;
      }
      if (level1Item) {
        const auto at = level1Item->Entries().find(request.level1);
        if (at != level1Item->Entries().end()) {
          entry.cubeId = at->second;
          entry.poolEntry.Attach(tables.pool->Find(entry.cubeId));
          if (entry.poolEntry) return S_OK;  // claimed after the bucket is released
          if (lookupOnly) return S_FALSE;
          // The entry names a cube that left the pool: a new one takes its place.
          level1Item->Entries().erase(at);
          bucket.MarkDirty();
        }
      }
      if (lookupOnly) return S_FALSE;
      if (const HRESULT hr = makePoolEntry(); FAILED(hr)) return hr;
      if (!level1Item) {
        level1Item = MakeCounted<CubeLKUPL1Item>();
        item->Entries().emplace(request.level2, level1Item);
      }
      level1Item->Entries().insert_or_assign(request.level1, entry.cubeId);
      bucket.MarkDirty();
      Trace(kEntryAddedText, entry.cubeId, bucket.Index() + 1, request.job);
      return S_OK;
    }
  }

  if (lookupOnly) return S_FALSE;
  if (const HRESULT hr = makePoolEntry(); FAILED(hr)) return hr;
  auto level1Item = MakeCounted<CubeLKUPL1Item>();
  level1Item->Entries().emplace(request.level1, entry.cubeId);
  auto added = MakeCounted<CubeLKUPItem>(request.definitionId);
  added->Entries().emplace(request.level2, level1Item);
  if (!tables.lookup->Insert(added.Get(), request.definitionId)) {
    // Another job entered the same report first: its entry stands.
    manager.RemoveFromPool(tables.pool.Get(), entry.cubeId, 0, false);
    entry.poolEntry.Reset();
    return kEntryNotAdded;
  }
  Trace(kEntryAddedText, entry.cubeId, tables.lookup->BucketIndexOf(request.definitionId) + 1, request.job);
  return S_OK;
}

}  // namespace JobEntry
