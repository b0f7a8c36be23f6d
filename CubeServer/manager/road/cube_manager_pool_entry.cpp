// A new pool entry for the job that will publish a cube: a cube instance set
// up from the job's report instance and its level-1 key, entered in the pool
// while the project's cube count allows it.
//
// The caller may hold the look-up bucket lock of the report (508): the entry's
// set-up takes the cube's object lock (505), the sample-cube set's lock and
// the pool bucket's (507), never the manager lock. The fields read here
// (cube directory, project name and locale) are set by Init before the pool
// is shared; the maximum count only grows while the manager runs.
#include <new>

#include "CubeServer/component/module_statics.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"
#include "platform/perfmon/performance_monitor.h"

HRESULT CLYRCubeManager::CreatePoolEntry(CubePoolTable* pool, ICLYRReportInstance* instance, const GUID& cubeId,
                                         const CubeLKUPL1Key& level1, CubeInfo** entry) {
  if (entry == nullptr) return E_POINTER;
  *entry = nullptr;
  if (pool == nullptr) return E_INVALIDARG;
  const int32_t maximum = maxCubeCount_;
  if (!CubeCountAllows(pool->GetItemCount(), 1, maximum)) {
    const std::u16string projectName = projectName_.ToU16String();
    RequestRoad::Trace("Cube Manager: number of cubes has exceeded maximum %1 for project %2.", maximum,
                       projectName);
    return RaiseCubeCountExceeded(maximum, projectName);
  }

  ZrBase::SmartPtrI<CubeInfo> created;
  try {
    created = MakeCounted<CubeInfo>(cubeId, instance, level1, static_cast<LONG>(projectLocale_));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  CLYRCubeInst* cube = created->GetInstance();
  if (cube == nullptr) return E_OUTOFMEMORY;
  cube->SetCubeDirectory(cubeDirectory_);
  if (GetSampleCubeFilterSet().Contains(cube->GetField(&ZrCOMShared::CubeInfoRecord::definitionId))) {
    cube->ChangeStatus(CubeInstStatus::kSample, 0);
  }
  if (!pool->Insert(created.Get(), cubeId)) return RequestRoad::kEntryNotAdded;
  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeCount, 1);
  cubeCount_.Increment();
  RequestRoad::Trace("Cube Pool Table: Cube with ID %1 is added", cubeId);
  *entry = created.Detach();
  return S_OK;
}
