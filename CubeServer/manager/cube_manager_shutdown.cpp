// CLYRCubeManager::Uninit: leaves the module globals, wakes the backup
// thread, gives back the processing units, writes the last backup, releases
// the tables and the host's objects and joins the threads.
#include <utility>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/scope_guard.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/perfmon/performance_monitor.h"

// The manager lock is held for short sections only. What a section takes out
// of the manager is released after the lock: the tables and the loaded-cube
// list take locks (buckets, the list's leaf lock) that are never taken under
// the manager lock. Every field released is left empty, so a second Uninit
// and the destructor release nothing twice. Safe after a failed Init.
HRESULT CLYRCubeManager::Uninit() {
  bool wasInitialised = false;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    const GUID projectId = projectId_;
    if (std::exchange(registeredInGlobals_, false)) ModuleGlobalsHolder::Get()->UnregisterCubeManager(projectId);
    {
      const ZrSynch::ReadGate::Change change(roadGate_);
      wasInitialised = std::exchange(initialised_, false);
    }
    // Wakes the backup thread before anything waits for it.
    if (wasInitialised) backupEvent_->Set();
  }

  if (evaluationUnits_) evaluationUnits_->GiveBackUnits(firstUnit_, secondUnit_);
  firstUnit_ = CubeManagerDefault::kNoUnit;
  secondUnit_ = CubeManagerDefault::kNoUnit;
  cubeNames_.Clear();

  if (wasInitialised) {
    hShutdownBackup();
    CleanUpDeletedCubes(false);
  }

  {
    ZrCOM::ObjectLockGuard hold(*this);
    loadingAtStart_ = false;  // the loader thread stops at its next test
  }

  // What views may have pinned: released after everything below, once the
  // views in progress ended (at once when there are none).
  ZrBase::SmartPtrI<CubeLookupTable> lookupTable;
  ZrBase::SmartPtrI<CubePoolTable> poolTable;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  ZrCOM::ComPtr<ICLYRClusterService> clusterService;
  ZrCOM::ComPtr<IUnknown> statisticsSink;
  uint32_t ticket = 0;
  ScopeGuard retire([&] {
    roadPins_.Retire(ticket, [statisticsSink = std::move(statisticsSink), clusterService = std::move(clusterService),
                              objectSource = std::move(objectSource), poolTable = std::move(poolTable),
                              lookupTable = std::move(lookupTable)]() mutable {
      statisticsSink.Reset();
      clusterService.Reset();
      objectSource.Reset();
      poolTable.Reset();
      lookupTable.Reset();
    });
  });
  ZrCOM::ComPtr<ICLYRProjectSettings> projectSettings;
  ZrCOM::ComPtr<ICLYRCubeChangeListener> changeListener;
  ZrCOM::ComPtr<ICLYRSecondCubeChangeListener> secondChangeListener;
  ZrCOM::ComPtr<ICLYREvaluationUnitService> evaluationUnits;
  std::unique_ptr<ZrSynch::Thread> loaderThread;
  std::unique_ptr<ZrSynch::Thread> backupThread;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    const ZrSynch::ReadGate::Change change(roadGate_);
    lookupTable = std::move(lookupTable_);
    poolTable = std::move(poolTable_);
    {
      ZrSynch::CriticalSection::SmartLock hostObjects(hostObjectsLock_);
      objectSource = std::move(objectSource_);
      projectSettings = std::move(projectSettings_);
    }
    clusterService = std::move(clusterService_);
    changeListener = std::move(changeListener_);
    secondChangeListener = std::move(secondChangeListener_);
    statisticsSink = std::move(statisticsSink_);
    evaluationUnits = std::move(evaluationUnits_);
    loaderThread = std::move(loaderThread_);
    backupThread = std::move(backupThread_);
    backupThreadAlive_ = false;
    ticket = roadPins_.CloseUnderLock();
  }
  // The threads end before what they may still be using goes: a thread
  // object's deletion joins its thread.
  loaderThread.reset();
  backupThread.reset();
  loadedCubes_.Clear();

  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, -int64_t{cubeCount_.Exchange(0)});
  return S_OK;
}
