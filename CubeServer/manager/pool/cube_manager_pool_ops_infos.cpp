// Op 3 of the pool operations: at start-up every restored pool entry reads
// its cube info. With the host's processing units each cube is read by a
// load-cube job and the jobs run in parallel; without them the cubes are read
// one by one on this thread. A cube whose info was read enters the name list
// and is charged to its owner's quota; a cube whose info could not be read
// leaves the pool (without announcing it: no other node knew of it yet).
// Foreign entries are not restored: they come again from their nodes.
#include "CubeServer/component/module_globals.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/load_cube_evaluation.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/manager/pool/cube_manager_pool_ops.h"
#include "platform/perfmon/performance_monitor.h"

namespace {

using ZrCOMShared::CubeInfoRecord;

struct InfoJob {
  ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job;
  ZrBase::SmartPtrI<CubeInfo> entry;
};

// Drops the entry from the pool with size 0 and the foreign flag off, so the
// cube count and counter 41 are lowered and counter 44 is not.
void DropForeign(const PoolOps::Scope& scope, CLYRCubeInst& cube) {
  scope.manager->RemoveFromPool(scope.pool.Get(), PoolOps::CubeIdOf(cube), 0, false);
}

// The entry leaves the pool; its files stay (the entry's status names no
// files, so the deletion deletes none): a repaired info file brings the cube
// back at the next start.
void DropUnread(const PoolOps::Scope& scope, CLYRCubeInst& cube, const char* reason, HRESULT failure = S_OK) {
  const GUID id = PoolOps::CubeIdOf(cube);
  PoolOps::Trace(reason, id);
  if (FAILED(failure)) {
    ModuleGlobalsHolder::Get()->CubeServerError().Log(
        "Cube Manager: the cube-info file %1 could not be read (error %2); the cube is not served, its files are kept.",
        GetCubeInfoFileName(scope.cubeDirectory, id), ZrLog::Hex(static_cast<uint32_t>(failure)));
  }
  scope.manager->DeleteCubeInst(scope.pool.Get(), id, false);
}

constexpr char kRemovedCancelled[] = "CLYRCubeManager::PoolOp:Cube instance with id %1 is removed because of cancellation.";
constexpr char kRemovedUnread[] =
    "CLYRCubeManager::PoolOpCube instance with id %1 is removed because of failure of loading cube info.";

// A cube whose info was read: listed by name, counted and charged to its
// owner (it stays in the pool when that exceeds the owner's quota).
void RecordLoadedInfo(const PoolOps::Scope& scope, CubeInfo& entry, int64_t& sumKB) {
  CLYRCubeInst& cube = *entry.GetInstance();
  const CubeInfoRecord record = cube.GetRecord();
  if (!record.name.empty()) scope.names->Insert(record.name, &entry, true);
  sumKB += record.sizeKB;
  GUID owner = record.ownerId;
  if (!scope.manager->hUpdateUserCubeUsage(record.sizeKB, &cube, true, &owner)) {
    PoolOps::Trace("Cube Quota for user (%1) has been exceeded", record.ownerName.ToU16String());
  }
}

void ReadOnThisThread(const PoolOps::Scope& scope, const PoolOps::Snapshot& snapshot, int64_t& sumKB) {
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : snapshot) {
    CLYRCubeInst& cube = *entry->GetInstance();
    if (cube.IsForeign()) {
      DropForeign(scope, cube);
    } else if (const HRESULT hr = cube.LoadCubeInfo(scope.cubeDirectory); hr != S_OK) {
      DropUnread(scope, cube, kRemovedUnread, FAILED(hr) ? hr : E_FAIL);
    } else {
      RecordLoadedInfo(scope, *entry.Get(), sumKB);
    }
  }
}

void ReadByJobs(const PoolOps::Scope& scope, const PoolOps::Snapshot& snapshot, int64_t& sumKB) {
  std::vector<InfoJob> jobs;
  for (size_t position = 0; position < snapshot.size(); ++position) {
    CLYRCubeInst& cube = *snapshot[position]->GetInstance();
    if (cube.IsForeign()) {
      DropForeign(scope, cube);
      continue;
    }
    const LONG index = static_cast<LONG>(position);
    PoolOps::Trace("Creating Cube Evaluation %1 for loading cube info with id %2", index, PoolOps::CubeIdOf(cube));
    ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
    const HRESULT hr = job ? job->InitForCube(scope.firstUnit, index, &cube, scope.cubeDirectory, false, nullptr, false)
                           : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // A cube without a job would stay in the pool as an empty instance.
      DropUnread(scope, cube, kRemovedUnread);
      continue;
    }
    jobs.push_back({std::move(job), snapshot[position]});
  }
  if (jobs.empty()) return;

  std::vector<CLYREvaluation*> run;
  run.reserve(jobs.size());
  for (const InfoJob& job : jobs) run.push_back(job.job.Get());
  scope.units->RunEvaluations(static_cast<LONG>(run.size()), run.data(), 0);

  for (const InfoJob& job : jobs) {
    CLYRCubeInst& cube = *job.entry->GetInstance();
    LONG cancelled = 0;
    HRESULT result = S_OK;
    job.job->Is_Canceled(&cancelled);
    job.job->get_ResultCode(&result);
    if (cancelled == 1) {
      DropUnread(scope, cube, kRemovedCancelled);
    } else if (result != S_OK) {
      DropUnread(scope, cube, kRemovedUnread, FAILED(result) ? result : E_FAIL);
    } else {
      RecordLoadedInfo(scope, *job.entry.Get(), sumKB);
    }
  }
}

}  // namespace

HRESULT PoolOps::LoadCubeInfos(const Scope& scope, const Snapshot& snapshot) {
  int64_t sumKB = 0;
  if (scope.units) {
    ReadByJobs(scope, snapshot, sumKB);
  } else {
    ReadOnThisThread(scope, snapshot, sumKB);
  }
  if (sumKB != 0) ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeSizeKB, sumKB);
  return S_OK;
}
