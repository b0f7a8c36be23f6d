// Retrieving a pooled cube's report instance for a report: the metadata
// check, the data-version check, a reload when the cube is not in memory,
// the hit count and the least-recently-used order; and the release of an
// instance that a cluster change replaced in the pool.
#include <string>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/runtime/runtime.h"

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

namespace {

// Skips the metadata check and the retrieval checks, and loads the cube's
// state for the caller alone.
constexpr LONG kRetrieveUnchecked = 0x80000;

// A failed retrieval of the gate: raised under the key "hr" with the
// arguments of its own message.
HRESULT RaiseRetrievalFailure(CLYRCubeInst& instance, HRESULT failure, const GUID& projectId) {
  const std::u16string name = instance.GetField(&CubeInfoRecord::name);
  RequestRoad::Trace("Cube Manager: failed to retrieve cube report \"%1\" with instance of ID %2 (version %3)",
                     name, instance.GetField(&CubeInfoRecord::cubeInstanceId),
                     instance.GetField(&CubeInfoRecord::dataVersionId));
  if (failure == KPL_CUBE_EXECUTING) {
    return RequestRoad::RaiseWithKey(failure, kPassedOnMessageKey, std::u16string_view(name),
                                     instance.GetField(&CubeInfoRecord::lastUpdateJobId));
  }
  if (failure == KPL_CUBE_OFFLINE) return RaiseCubeOfflineForCaller(instance, projectId, kPassedOnMessageKey);
  return RequestRoad::RaiseWithKey(failure, kPassedOnMessageKey);
}

}  // namespace

HRESULT CLYRCubeManager::GetCubeInst(const GUID& cubeId, GUID* dataVersionId, ICLYRReportInstance** reportInstance,
                                     bool recordStatistics, LONG retrieveOptions, LONG statisticsCode) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  ZrBase::SmartPtrI<CubeInfo> entry;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    if (poolTable_) entry = ZrBase::AttachPtr(poolTable_->Find(cubeId));
    if (!entry || entry->GetInstance() == nullptr) return KPL_CUBEENTRY_NOT_FOUND;
    objectSource = objectSource_;
  }
  return RetrieveCubeInst(objectSource.Get(), entry->GetInstance(), dataVersionId, reportInstance, recordStatistics,
                          retrieveOptions, statisticsCode);
}

CLYRCubeManager::RetrieveSettings CLYRCubeManager::hReadRetrieveSettings(bool pinned) {
  ManagerLock hold(GetObjectLock());
  return hCopyRetrieveSettings(pinned);
}

CLYRCubeManager::RetrieveSettings CLYRCubeManager::hCopyRetrieveSettings(bool pinned) {
  RetrieveSettings settings;
  settings.keyType = encryptionMode_;
  settings.key = partialEncryptionKey_;
  settings.cubeUpgrade = cubeUpgradeSetting_;
  settings.projectId = projectId_;
  if (initialised_) {
    if (!pinned) settings.heldSink = statisticsSink_;
    settings.statisticsSink = statisticsSink_.Get();
  }
  return settings;
}

HRESULT CLYRCubeManager::RetrieveCubeInst(ICLYRObjectSource* objectSource, CLYRCubeInst* instance,
                                          GUID* dataVersionId, ICLYRReportInstance** reportInstance,
                                          bool recordStatistics, LONG retrieveOptions, LONG statisticsCode) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (instance == nullptr || reportInstance == nullptr) return E_POINTER;
  return RetrieveCubeInst(hReadRetrieveSettings(), objectSource, instance, dataVersionId, reportInstance,
                          recordStatistics, retrieveOptions, statisticsCode);
}

HRESULT CLYRCubeManager::RetrieveCubeInst(const RetrieveSettings& settings, ICLYRObjectSource* objectSource,
                                          CLYRCubeInst* instance, GUID* dataVersionId,
                                          ICLYRReportInstance** reportInstance, bool recordStatistics,
                                          LONG retrieveOptions, LONG statisticsCode) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (instance == nullptr || reportInstance == nullptr) return E_POINTER;
  const LONG keyType = settings.keyType;
  const std::string& key = settings.key;
  const bool cubeUpgrade = settings.cubeUpgrade;
  const GUID& projectId = settings.projectId;
  // The clock is read for the statistics record alone, and the local time
  // only once: the end is the start moved on by the monotonic clock.
  const DATE start = recordStatistics ? CubeChannels::LocalNow() : 0.0;
  const uint64_t startTick = recordStatistics ? ZrRuntime::Current().MonotonicMilliseconds() : 0;
  const bool unchecked = (retrieveOptions & kRetrieveUnchecked) != 0;
  const GUID cubeId = instance->GetField(&CubeInfoRecord::cubeInstanceId);

  if (!unchecked) {
    const HRESULT checked = instance->CheckWithMD(objectSource);
    if (CubeDefinition::DefinitionIsGone(checked)) {
      DeleteCubeInstById(cubeId);
      return KPL_CUBEENTRY_NOT_FOUND;
    }
    if (FAILED(checked)) return checked;
  }
  const GUID cubeVersion = instance->GetField(&CubeInfoRecord::dataVersionId);
  if (dataVersionId != nullptr && *dataVersionId != GUID_NULL && *dataVersionId != cubeVersion) {
    return KPL_CUBEENTRY_NOT_FOUND;
  }

  LONG freedKB = 0;
  HRESULT hr = unchecked ? instance->GetReportInstance(reportInstance)
                         : instance->RetrieveReportInstance(objectSource, keyType, key, cubeUpgrade, reportInstance,
                                                            &freedKB);
  if (hr == S_FALSE) {
    if (freedKB > 0) UpdateMemUsage(-freedKB, instance);
    if (!unchecked) {
      const CallerSession caller = CallerSession::OfCallingThread();
      hr = PageInCubeInst(instance, reportInstance, true, false, caller.UserId(), caller.SecondId());
    } else if (instance->IsForeign() && hIsClusterNodeDown(instance->GetField(&CubeInfoRecord::serverName))) {
      RequestRoad::Error("CLYRCubeManager::RetrieveCubeInst: Unable to retrieve foreign cube. Host %1 is down",
                         instance->GetField(&CubeInfoRecord::serverName));
      return KPL_CUBEENTRY_NOT_FOUND;
    } else {
      const LONG flags = retrieveOptions | (cubeUpgrade ? CubeLoadFlag::kMultiSourceDefault : 0);
      hr = instance->Load(objectSource, flags, reportInstance, nullptr, false);
    }
    // A load that answers success without a report instance has handed
    // nothing out; the caller must not take it for a cube.
    if (*reportInstance == nullptr) return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  if (FAILED(hr)) return RaiseRetrievalFailure(*instance, hr, projectId);
  if (*reportInstance == nullptr) return E_UNEXPECTED;

  if (recordStatistics) {
    const CallerSession caller = CallerSession::OfCallingThread();
    instance->RecordHit();
    constexpr double kMillisecondsPerDay = 86400000.0;
    const DATE end =
        start + static_cast<double>(ZrRuntime::Current().MonotonicMilliseconds() - startTick) / kMillisecondsPerDay;
    hRecordCubeStatisticsTo(settings.statisticsSink, projectId, instance, statisticsCode, start, end, cubeId,
                            caller.UserId(), caller.SecondId());
  }
  {
    // Under the cube's lock a loaded cube keeps its entry in the loaded-cube
    // list: the unload whose refund drops the entry cannot clear the loaded
    // bit meanwhile, so the move never appends an entry for a cube that a
    // page-out has just unloaded.
    ZrSynch::CriticalSection::SmartLock holdCube(instance->GetObjectLock());
    if ((instance->GetStatusWord() & CubeInstStatus::kLoaded) != 0) loadedCubes_.MoveToBack(instance);
  }
  if (dataVersionId != nullptr) *dataVersionId = instance->GetField(&CubeInfoRecord::dataVersionId);
  return S_OK;
}

void CLYRCubeManager::hReleaseReplacedInstance(const GUID& cubeId, CubeInfo* entry, CubePoolTable* pool) {
  if (entry == nullptr || entry->GetInstance() == nullptr) return;
  const ZrBase::SmartPtrI<CubeInfo> pooled =
      pool != nullptr ? ZrBase::AttachPtr(pool->Find(cubeId)) : ZrBase::SmartPtrI<CubeInfo>();
  if (pooled.Get() == entry) return;
  CLYRCubeInst* instance = entry->GetInstance();
  LONG freedKB = 0;
  {
    // The files under this id are the newer cube's now: reset as deleted under
    // the shared persist lock, so no save of the old instance writes them.
    const std::shared_ptr<ZrSynch::CriticalSection> persistLock = instance->GetPersistLock();
    ZrSynch::CriticalSection::SmartLock holdPersist(*persistLock);
    instance->ResetDeleted(&freedKB);
  }
  if (freedKB > 0) UpdateMemUsage(-freedKB, instance);
}
