// First bodies of the manager operations that publishing calls and whose own
// source files come later. Each is a weak definition that does the least a
// single node with no host channels needs, so the real body replaces it at
// link time without touching this file; remove a body here once its real
// one is in.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/manager_tables.h"
#include "platform/perfmon/performance_monitor.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// Every cube of a single node is loaded on it.
CUBESERVER_FIRST_BODY bool CLYRCubeManager::hIsCubeLoadedOnThisServer(ICLYRObjectSource* /*metadataSource*/,
                                                                      const GUID& /*definitionId*/) {
  return true;
}

// Drops the entry from the pool; the look-up entry that names it goes stale
// and is replaced by the next job.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::DeleteCubeInst(CubePoolTable* pool, const GUID& cubeId,
                                                              bool /*announce*/, const GUID& /*context*/,
                                                              const GUID& /*value*/) {
  if (pool == nullptr) return S_FALSE;
  CubeInfo* removed = nullptr;
  if (pool->Remove(cubeId, &removed) != 0 || removed == nullptr) return S_FALSE;
  const auto released = ZrBase::AttachPtr(removed);
  cubeCount_.Decrement();
  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, -1);
  return S_OK;
}

CUBESERVER_FIRST_BODY void CLYRCubeManager::hRecordCubeStatistics(CLYRCubeInst* /*instance*/, LONG /*eventCode*/,
                                                                  DATE /*start*/, DATE /*end*/,
                                                                  const GUID& /*cubeId*/, const GUID& /*context*/,
                                                                  const GUID& /*value*/) {}

CUBESERVER_FIRST_BODY void CLYRCubeManager::hGetCubeRepublishAction(ICLYRReportInstance* /*instance*/,
                                                                    LONG* actionCode) {
  if (actionCode != nullptr) *actionCode = 0;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hGetCubeNotificationSink(ICLYRCubeNotificationSink** sink) {
  if (sink == nullptr) return E_POINTER;
  *sink = nullptr;
  return S_FALSE;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hGetCubeChangeListener(ICLYRCubeChangeListener** listener) {
  if (listener == nullptr) return E_POINTER;
  *listener = nullptr;
  return S_FALSE;
}

CUBESERVER_FIRST_BODY ICLYRSecondCubeChangeListener* CLYRCubeManager::hGetCubeChangeListener2() { return nullptr; }

// Delivery to the other nodes comes with the cluster synchronisation.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::BroadcastCubeChange(ICLYRClusterService* /*service*/,
                                                                   const GUID& /*projectId*/, LONG /*count*/,
                                                                   const ULONG* /*opCodes*/,
                                                                   ICLYRCubeInfo* const* /*cubeInfos*/,
                                                                   IUnknown* const* /*promptAnswers*/) {
  return S_OK;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CubeOp(const GUID& /*cubeKey*/, ULONG /*opCode*/,
                                                      ICLYRCubeInfos* /*collection*/, IUnknown* /*context*/,
                                                      const GUID* /*selector*/) {
  return S_OK;
}

// A single node finds no cube on other nodes.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hFindRemoteCubeInst(
    LONG /*mode*/, const GUID& /*definitionId*/, const CLYRReportCacheL2MapKey* /*level2*/,
    const CubeLKUPL1Key& /*level1*/, GUID* /*dataVersionId*/, GUID* cubeId, ICLYRReportInstance** instance,
    bool /*recordStatistics*/) {
  if (cubeId != nullptr) *cubeId = GUID_NULL;
  if (instance != nullptr) *instance = nullptr;
  return S_FALSE;
}

