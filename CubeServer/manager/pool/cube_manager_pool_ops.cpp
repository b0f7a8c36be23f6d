// CLYRCubeManager::PoolOp: one action applied to every cube of the pool. The
// manager lock is held only to copy what the operation needs, each pool
// bucket only while its entries are copied into the snapshot; the cubes are
// then processed without any manager or table lock, so other threads may
// add, remove or change cubes meanwhile (a cube removed meanwhile is still
// processed through the snapshot's reference). What must be told to the
// other cluster nodes goes out in one batch at the end.

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/pool/cube_manager_pool_ops.h"
#include "platform/perfmon/performance_monitor.h"

namespace {

PoolOps::Snapshot TakeSnapshot(CubePoolTable* pool) {
  PoolOps::Snapshot snapshot;
  if (pool == nullptr) return snapshot;
  for (uint32_t index = 0; index < pool->GetBucketCount(); ++index) {
    auto bucket = pool->LockBucket(index);
    if (!bucket) continue;
    bucket.ForEach([&](const GUID&, CubeInfo& entry) {
      if (entry.GetInstance() != nullptr) snapshot.emplace_back(&entry);
    });
  }
  return snapshot;
}

bool RequestsBackup(LONG op) {
  return op == PoolOpCode::kDeleteAll || op == PoolOpCode::kActivateAll || op == PoolOpCode::kDeactivateAll ||
         op == PoolOpCode::kDropNodeCubes;
}

void SendBatch(const PoolOps::Scope& scope, const PoolOps::ClusterBatch& batch) {
  if (batch.cubes.empty() || !scope.clusterService) return;
  std::vector<ICLYRCubeInfo*> infos;
  infos.reserve(batch.cubes.size());
  for (const auto& cube : batch.cubes) infos.push_back(static_cast<ICLYRCubeInfo*>(cube.Get()));
  scope.manager->BroadcastCubeChange(scope.clusterService.Get(), scope.projectId, static_cast<LONG>(infos.size()),
                                     batch.opCodes.data(), infos.data(), nullptr);
}

}  // namespace

void PoolOps::ClusterBatch::Add(ULONG opCode, CLYRCubeInst* cube) {
  opCodes.push_back(opCode);
  cubes.emplace_back(cube);
}

GUID PoolOps::CubeIdOf(CLYRCubeInst& cube) {
  GUID id = GUID_NULL;
  if (FAILED(cube.GetID(&id))) return GUID_NULL;
  return id;
}

HRESULT CLYRCubeManager::PoolOp(LONG op, bool requireInitialised, const std::u16string& hostName, bool startList) {
  PoolOps::Scope scope;
  scope.manager = this;
  scope.op = op;
  scope.requireInitialised = requireInitialised;
  scope.hostName = hostName;
  scope.startList = startList;
  scope.names = &cubeNames_;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    if (requireInitialised && !initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
    scope.pool = poolTable_;
    scope.objectSource = objectSource_;
    scope.clusterService = clusterService_;
    scope.units = evaluationUnits_;
    scope.firstUnit = firstUnit_;
    scope.encryptionMode = encryptionMode_;
    scope.key = partialEncryptionKey_;
    scope.projectId = projectId_;
    scope.cubeDirectory = cubeDirectory_;
    if (op == PoolOpCode::kLoadCubes && startList) scope.loadAtStart = loadAtStartIds_;
  }

  const PoolOps::Snapshot snapshot = TakeSnapshot(scope.pool.Get());
  if (op == PoolOpCode::kLoadAllCubeInfos) return PoolOps::LoadCubeInfos(scope, snapshot);
  if (op == PoolOpCode::kLoadCubes) return PoolOps::LoadCubes(scope, snapshot);

  PoolOps::ClusterBatch batch;
  int64_t unloadedKB = 0;
  PoolOps::ApplyToEach(scope, snapshot, batch, unloadedKB);
  if (op == PoolOpCode::kUnloadAll && !requireInitialised && unloadedKB != 0) {
    ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubeSizeKB, -unloadedKB);
  }
  if (RequestsBackup(op)) RequestBackup();
  SendBatch(scope, batch);
  return S_OK;
}

bool CLYRCubeManager::IsLoading() {
  ZrCOM::ObjectLockGuard hold(*this);
  return loadingAtStart_;
}
