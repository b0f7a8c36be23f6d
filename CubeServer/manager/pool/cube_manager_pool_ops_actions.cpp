// The actions of the pool operations on single cubes, for every op but the
// two loads (cube_manager_pool_ops_infos.cpp, cube_manager_pool_ops_load.cpp).
// A foreign cube is one another cluster node owns; a local cube any other.
// Each single-cube operation reports its own failures, so a failing cube
// never stops the walk.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/include/ascii_case.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/manager/pool/cube_manager_pool_ops.h"

namespace {

using ZrCOMShared::CubeInfoRecord;

void DeleteQuietly(const PoolOps::Scope& scope, CLYRCubeInst& cube) {
  scope.manager->DeleteCubeInst(scope.pool.Get(), PoolOps::CubeIdOf(cube), false);
}

void Apply(const PoolOps::Scope& scope, CLYRCubeInst& cube, PoolOps::ClusterBatch& batch, int64_t& unloadedKB) {
  CLYRCubeManager& manager = *scope.manager;
  const bool foreign = cube.IsForeign();
  switch (scope.op) {
    case PoolOpCode::kDeleteAll:
      if (foreign) {
        manager.PageOutCubeInst(&cube);
      } else if (manager.DeleteCubeInst(scope.pool.Get(), PoolOps::CubeIdOf(cube), false) == S_OK) {
        batch.Add(PoolOps::kClusterDeleted, &cube);
      }
      break;
    case PoolOpCode::kDropBeforeShutdownBackup:
      // Only a local cube with its data ready survives into the backup.
      if (foreign || (cube.GetStatusWord() & CubeInstStatus::kDataReady) == 0) DeleteQuietly(scope, cube);
      break;
    case PoolOpCode::kUnloadAll:
      manager.PageOutCubeInst(&cube);
      if (!scope.requireInitialised && !foreign) unloadedKB += cube.GetField(&CubeInfoRecord::sizeKB);
      break;
    case PoolOpCode::kPersistAll:
      if (!foreign) cube.Persist(scope.encryptionMode, scope.key, &scope.projectId, scope.clusterService.Get());
      break;
    case PoolOpCode::kActivateAll:
      if (!foreign && manager.ActivateCubeInst(&cube) == S_OK) batch.Add(PoolOps::kClusterActivated, &cube);
      break;
    case PoolOpCode::kDeactivateAll:
      if (!foreign && manager.DeactivateCubeInst(&cube, false) == S_OK) {
        batch.Add(PoolOps::kClusterDeactivated, &cube);
      }
      break;
    case PoolOpCode::kDropNodeCubes:
      if (foreign) {
        const std::u16string server = cube.GetField(&CubeInfoRecord::serverName);
        if (!server.empty() && AsciiCase::Equal(server, scope.hostName)) DeleteQuietly(scope, cube);
      }
      break;
    case PoolOpCode::kValidateAll:
      if (CubeDefinition::DefinitionIsGone(cube.CheckWithMD(scope.objectSource.Get()))) {
        manager.DeleteCubeInst(scope.pool.Get(), PoolOps::CubeIdOf(cube), true);
      }
      break;
    default:
      // Not a pool operation: every cube is visited and none is changed.
      break;
  }
}

}  // namespace

void PoolOps::ApplyToEach(const Scope& scope, const Snapshot& snapshot, ClusterBatch& batch, int64_t& unloadedKB) {
  for (const ZrBase::SmartPtrI<CubeInfo>& entry : snapshot) Apply(scope, *entry->GetInstance(), batch, unloadedKB);
}
