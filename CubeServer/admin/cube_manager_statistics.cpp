// The statistics sink's record of one cube event, and the publish event that
// a report's republish behaviour gives.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_status.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/statistics_sink.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/memory/cube_manager_memory_support.h"
#include "platform/log/log_argument.h"

namespace {

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

constexpr LONG kRepublishPlain = 0;
constexpr LONG kRepublishActionOfPlain = 0x20009;
constexpr LONG kRepublishHighestType = 4;

// The republish behaviour type of a definition. This build's shared library
// knows only the plain republish.
HRESULT CalculateCubeRepublishBehavior(ICLYRReportDefinition* definition, LONG* republishType) {
  if (definition == nullptr || republishType == nullptr) return E_POINTER;
  *republishType = kRepublishPlain;
  return S_OK;
}

}  // namespace

namespace CubeChannels {

// Type 0 has a code of its own, types 1 to 4 are offsets from the base, and everything else falls
// back to the bare base. So 3 gives kPublishBase + 3, while 7 or -1 gives kPublishBase.
LONG RepublishActionOf(LONG republishType) {
  if (republishType == kRepublishPlain) return kRepublishActionOfPlain;
  if (republishType >= 1 && republishType <= kRepublishHighestType) {
    return CubeStatisticsEvent::kPublishBase + republishType;
  }
  return CubeStatisticsEvent::kPublishBase;
}

}  // namespace CubeChannels

void CLYRCubeManager::hRecordCubeStatistics(CLYRCubeInst* instance, LONG eventCode, DATE start, DATE end,
                                            const GUID& cubeId, const GUID& context, const GUID& value) {
  // The reference taken here keeps the sink alive once the lock is released, so the sink is called
  // without the manager's lock held. Before initialisation it stays null and the record is dropped
  // in hRecordCubeStatisticsTo.
  ZrCOM::ComPtr<IUnknown> held;
  GUID projectId{};
  {
    ManagerLock hold(GetObjectLock());
    if (initialised_) held = statisticsSink_;
    projectId = projectId_;
  }
  hRecordCubeStatisticsTo(held.Get(), projectId, instance, eventCode, start, end, cubeId, context, value);
}

// Works only from its arguments and takes no manager lock itself, so a caller that already holds a
// sink and project id can use it directly. Recording is best effort: a null sink, or one without
// the statistics interface, ends it silently.
void CLYRCubeManager::hRecordCubeStatisticsTo(IUnknown* held, const GUID& projectId, CLYRCubeInst* instance,
                                              LONG eventCode, DATE start, DATE end, const GUID& cubeId,
                                              const GUID& context, const GUID& value) {
  if (held == nullptr) return;
  ZrCOM::ComPtr<ICLYRCubeStatisticsSink> sink;
  if (FAILED(ZrCOM::ComPtr<IUnknown>(held).As(&sink)) || !sink) return;

  // Without an instance the event is still recorded, with the defaults of this record in place of
  // the cube's values.
  CubeInfoRecord values;
  if (instance != nullptr) {
    values.definitionId = instance->GetField(&CubeInfoRecord::definitionId);
    // The key type bits share the status word with the state flags and are masked out, so the sink
    // receives the flags alone.
    values.status = instance->GetStatusWord() & ~CubeInstStatus::kKeyTypeMask;
    values.hitCount = instance->GetField(&CubeInfoRecord::hitCount);
    values.totalHitCount = instance->GetField(&CubeInfoRecord::totalHitCount);
    values.updateTime = instance->GetField(&CubeInfoRecord::updateTime);
    // For other events the size and count keep their defaults.
    if (CubeStatisticsEvent::ReportsSize(eventCode)) {
      values.sizeKB = instance->GetField(&CubeInfoRecord::sizeKB);
      values.count1 = instance->GetField(&CubeInfoRecord::count1);
    }
  }
  // A missing update time goes to the sink as 0.0.
  const DATE updateTime = values.updateTime.IsNoDate() ? 0.0 : values.updateTime.GetOLEDate();
  sink->RecordCubeEvent(eventCode, start, end, projectId, cubeId, values.definitionId, context, value, values.sizeKB,
                        values.count1, values.status, values.hitCount, values.totalHitCount, updateTime);
}

// The base code is stored before anything can fail, so with a non-null actionCode the caller gets
// a usable publish event on every path. Errors are traced, not returned.
void CLYRCubeManager::hGetCubeRepublishAction(ICLYRReportInstance* instance, LONG* actionCode) {
  if (actionCode == nullptr) return;
  *actionCode = CubeStatisticsEvent::kPublishBase;
  if (instance == nullptr) return;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = instance->GetReportDefinition(definition.Receive()); FAILED(hr)) {
    CubeMemory::Trace("CLYRCubeManager::hGetCubeRepublishAction: Error getting Report Definition;HR = %1.",
                      ZrLog::Hex(hr));
    return;
  }
  // A call can succeed and still hand back no definition; the base code then stands, without a
  // trace.
  if (!definition) return;
  LONG republishType = 0;
  if (const HRESULT hr = CalculateCubeRepublishBehavior(definition.Get(), &republishType); FAILED(hr)) {
    CubeMemory::Trace("CLYRCubeManager::hGetCubeRepublishAction: Error getting Cube Republish Type;HR = %1.",
                      ZrLog::Hex(hr));
    return;
  }
  // An unknown type is only traced here; the mapping below still runs and turns it into the base
  // code.
  if (republishType < kRepublishPlain || republishType > kRepublishHighestType) {
    CubeMemory::Trace("CLYRCubeManager::hGetCubeRepublishAction: Unknown Republish Type Get;lRepublishType = %1.",
                      republishType);
  }
  *actionCode = CubeChannels::RepublishActionOf(republishType);
}
