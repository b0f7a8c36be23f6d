// Paging one pooled cube out of memory and into memory, telling the host's
// notification sink and statistics sink what happened.
#include <string>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

using ZrCOMShared::CubeInfoRecord;
using ManagerLock = ZrSynch::CriticalSection::SmartLock;

HRESULT CLYRCubeManager::PageOutCubeInst(CLYRCubeInst* instance, const GUID& context, const GUID& value) {
  if (instance == nullptr) return E_INVALIDARG;
  const DATE start = CubeChannels::LocalNow();
  LONG keyType = 0;
  std::string key;
  {
    // Key type and key are copied together so that they match, and the lock is released before the
    // unload.
    ManagerLock hold(GetObjectLock());
    keyType = encryptionMode_;
    key = partialEncryptionKey_;
  }
  LONG freedKB = 0;
  const HRESULT unloaded = instance->Unload(&freedKB, keyType, key);
  const GUID cubeId = instance->GetField(&CubeInfoRecord::cubeInstanceId);
  if (FAILED(unloaded)) {
    return RequestRoad::Raise(KPL_CUBE_PAGEOUT_FAILED, cubeId, static_cast<int32_t>(unloaded));
  }
  // Freeing 500 KB books -500. Any success code other than S_OK leaves the memory usage alone, yet
  // the page-out is still announced, recorded and returned to the caller.
  if (unloaded == S_OK && freedKB > 0) UpdateMemUsage(-freedKB, instance);
  CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kPagedOut);
  hRecordCubeStatistics(instance, CubeStatisticsEvent::kPagedOut, start, CubeChannels::LocalNow(), cubeId, context,
                        value);
  return unloaded;
}

HRESULT CLYRCubeManager::PageInCubeInst(CLYRCubeInst* instance, ICLYRReportInstance** reportInstance,
                                        bool allowSwap, bool startList, const GUID& context, const GUID& value) {
  // Cleared before any check, so an early return never leaves an old pointer with the caller.
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (instance == nullptr) return E_INVALIDARG;
  // The cube's fields are read outside the manager lock: no instance lock
  // is taken under it.
  const GUID cubeId = instance->GetField(&CubeInfoRecord::cubeInstanceId);
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  GUID projectId{};
  bool cubeUpgrade = false;
  bool inStartList = false;
  {
    ManagerLock hold(GetObjectLock());
    if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    objectSource = objectSource_;
    projectId = projectId_;
    cubeUpgrade = cubeUpgradeSetting_;
    inStartList = loadAtStartIds_.count(cubeId) != 0;
  }
  const DATE start = CubeChannels::LocalNow();
  const std::u16string serverName = instance->GetField(&CubeInfoRecord::serverName);
  const uint32_t status = instance->GetStatusWord();

  // Tested before the loaded flag, so an inactive cube is refused even while it is in memory.
  if ((status & CubeInstStatus::kActive) == 0) {
    return RaiseCubeOfflineForCaller(*instance, projectId, MessageKeyOf(KPL_CUBE_OFFLINE));
  }
  // With startList set, a cube outside loadAtStartIds_ is passed over with S_FALSE and nothing is
  // loaded.
  if (startList && !inStartList) return S_FALSE;
  // A cube already in memory is answered without notification or statistics. If the caller wants a
  // report instance and none is handed out despite a success code, control falls through to Load.
  if ((status & CubeInstStatus::kLoaded) != 0) {
    if (reportInstance == nullptr) return S_OK;
    const HRESULT handed = instance->GetReportInstance(reportInstance);
    if (FAILED(handed)) return handed;
    if (handed == S_OK && *reportInstance != nullptr) return S_OK;
  }
  // Asked before Load, so no load is tried for a foreign cube whose host is down.
  if (instance->IsForeign() && hIsClusterNodeDown(serverName)) {
    RequestRoad::Error("Error paging in cube %1. Foreign host %2 is down.", cubeId, serverName);
    return RequestRoad::Raise(KPL_CUBE_PAGEIN_FAILED, cubeId, static_cast<int32_t>(CubeFileResult::kUnreadable));
  }

  const LONG flags = cubeUpgrade ? CubeLoadFlag::kMultiSourceDefault : 0;
  const HRESULT loaded = instance->Load(objectSource.Get(), flags, reportInstance, this, allowSwap);
  if (FAILED(loaded)) return loaded;
  // S_OK sends two codes, kLoadedFromFiles and then kPagedIn; another success code sends only
  // kPagedIn.
  if (loaded == S_OK) CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kLoadedFromFiles);
  CubeChannels::NotifyCube(*this, cubeId, CubeNotification::kPagedIn);
  hRecordCubeStatistics(instance, CubeStatisticsEvent::kPagedIn, start, CubeChannels::LocalNow(), cubeId, context,
                        value);
  // Other success codes of Load are not passed on: the caller sees S_OK for each of them.
  return S_OK;
}
