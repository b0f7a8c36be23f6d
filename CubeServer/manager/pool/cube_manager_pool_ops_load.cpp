// Op 4 of the pool operations: cubes into memory, the most used first. The
// cubes are ordered by total hit count (most first) and, among equal hit
// counts, by persisted size (smallest first). With the start list only the
// cubes that were in memory before the restart are loaded, and the loading
// goes on after a memory refusal until the manager's loading flag is
// cleared (by the shut-down); otherwise a memory refusal ends the loading.
// With the host's processing units every cube is paged in by a load-cube job
// and the jobs run in parallel.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/load_cube_evaluation.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/pool/cube_load_order_list.h"
#include "CubeServer/admin/cube_manager_host_channels.h"
#include "CubeServer/manager/pool/cube_manager_pool_ops.h"
#include "platform/win32/path_api.h"

namespace {

bool IsMemoryRefusal(HRESULT hr) {
  return hr == KPL_CUBE_EXCEED_MAX_MEMORY_USAGE || hr == KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE;
}

// An entry made for a job that is still publishing has no persisted size yet;
// it is left to its job.
bool IsBeingPublished(CLYRCubeInst& cube) {
  return (cube.GetStatusWord() & CubeInstStatus::kGateMask) == CubeInstStatus::kBeingPublished;
}

// The persisted size counts whole KB of data, so a sound cube of less than
// 1 KB has 0. Only a cube whose data file is missing, a folder or empty is
// damaged.
bool HasCubeFile(CLYRCubeInst& cube) {
  const std::u16string path = cube.GetField(&ZrCOMShared::CubeInfoRecord::cubeFilePath);
  ZrWin32::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !ZrWin32::GetFileAttributesExW(path, &data)) return false;
  return (data.dwFileAttributes & ZrWin32::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0);
}

// The cubes to load, in load order; fails with the first hit count or
// persisted size that cannot be read.
HRESULT ChooseAndOrder(const PoolOps::Scope& scope, const PoolOps::Snapshot& snapshot, PoolOps::Snapshot& ordered) {
  CubeLoadOrderList order;
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : snapshot) {
    CLYRCubeInst& cube = *entry->GetInstance();
    const GUID id = PoolOps::CubeIdOf(cube);
    if (scope.startList && scope.loadAtStart.count(id) == 0) continue;
    LONG hits = 0;
    LONG persistedKB = 0;
    if (const HRESULT hr = cube.get_TotalHitCount(&hits); FAILED(hr)) return hr;
    if (const HRESULT hr = cube.get_PersistedSize(&persistedKB); FAILED(hr)) return hr;
    if (persistedKB == 0 && !HasCubeFile(cube)) {
      if (IsBeingPublished(cube)) continue;
      PoolOps::Trace("CLYRCubeManager::PoolOp: Invalid persisted size of cube instance with id %1", id);
      // A foreign cube's files are its node's: that node alone removes them.
      if (!cube.IsForeign()) scope.manager->DeleteCubeInstById(id);
      continue;
    }
    order.Insert({hits, static_cast<uint32_t>(persistedKB)}, entry.Get(), true);
  }
  ordered = order.BackToFront();
  return S_OK;
}

}  // namespace

HRESULT PoolOps::LoadCubes(const Scope& scope, const Snapshot& snapshot) {
  Snapshot ordered;
  if (const HRESULT hr = ChooseAndOrder(scope, snapshot, ordered); FAILED(hr)) return hr;

  CLYRCubeManager& manager = *scope.manager;
  std::vector<ZrCOM::ComPtr<CLYRLoadCubeEvaluation>> jobs;
  bool stop = false;
  for (size_t position = 0; position < ordered.size() && !stop; ++position) {
    CLYRCubeInst& cube = *ordered[position]->GetInstance();
    if (scope.units) {
      const LONG index = static_cast<LONG>(position);
      Trace("Creating Cube Evaluation %1 for loading cube instance with id %2", index, CubeIdOf(cube));
      ZrCOM::ComPtr<CLYRLoadCubeEvaluation> job = CLYRLoadCubeEvaluation::Create();
      if (job) {
        // A job that could not be set up does nothing when it runs.
        job->InitForCube(scope.firstUnit, index, &cube, {}, true, &manager, scope.startList);
        jobs.push_back(std::move(job));
      }
    } else {
      const HRESULT hr = manager.PageInCubeInst(&cube, nullptr, false, scope.startList, GUID_NULL, GUID_NULL);
      if (IsMemoryRefusal(hr)) stop = true;
    }
    // The start-up loading ends only when the shut-down clears the flag.
    if (scope.startList) stop = !manager.IsLoading();
  }
  if (!scope.units || jobs.empty()) return S_OK;

  std::vector<CLYREvaluation*> run;
  run.reserve(jobs.size());
  for (const auto& job : jobs) run.push_back(job.Get());
  scope.units->RunEvaluations(static_cast<LONG>(run.size()), run.data(), 0);
  CubeChannels::TellChangeListeners(manager, GUID_NULL, CubeChange::kCubesLoaded, 0.0);
  return S_OK;
}
