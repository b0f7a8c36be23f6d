// The parts of CLYRCubeManager::PoolOp, shared by its source files:
// cube_manager_pool_ops.cpp (the operation itself: what it takes under the
// manager lock, the snapshot of the pool, the backup request and the cluster
// batch), cube_manager_pool_ops_actions.cpp (the actions on single cubes of
// every op but the two loads), cube_manager_pool_ops_infos.cpp (op 3, the
// cube infos at start-up) and cube_manager_pool_ops_load.cpp (op 4, cubes
// into memory in load order).
//
// Every part works on the snapshot without any manager or table lock held.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CubeServer/include/guid_functions.h"
#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/smart_ptr_i.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/tables/manager_tables.h"
#include "platform/com/com_ptr.h"

class CLYRCubeInst;

namespace PoolOps {

// Cluster op codes of the batch a pool operation sends.
inline constexpr ULONG kClusterDeleted = 2;
inline constexpr ULONG kClusterActivated = 3;
inline constexpr ULONG kClusterDeactivated = 4;

// What one pool operation took under the manager lock, and its arguments.
struct Scope {
  CLYRCubeManager* manager = nullptr;
  LONG op = 0;
  bool requireInitialised = false;
  std::u16string hostName;  // op 12
  bool startList = false;   // op 4
  ZrBase::SmartPtrI<CubePoolTable> pool;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  ZrCOM::ComPtr<ICLYRClusterService> clusterService;
  ZrCOM::ComPtr<ICLYREvaluationUnitService> units;  // null: cubes are processed on this thread
  LONG firstUnit = 0;
  int32_t encryptionMode = 0;
  std::string key;
  GUID projectId{};
  std::u16string cubeDirectory;
  std::set<GUID, GuidLessC> loadAtStart;  // op 4 with the start list
  CubeNameList* names = nullptr;          // the manager's; has its own lock
};

// The pool's entries that hold an instance, each with its own reference.
using Snapshot = std::vector<ZrBase::SmartPtrI<CubeInfo>>;

// The cubes to tell the other nodes about, one cluster op code each.
struct ClusterBatch {
  std::vector<ULONG> opCodes;
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;

  void Add(ULONG opCode, CLYRCubeInst* cube);
};

// Op 3; always 0. Counter 44 gains the sizes of the cube infos it recorded.
HRESULT LoadCubeInfos(const Scope& scope, const Snapshot& snapshot);
// Op 4: 0, or the failure of a hit-count or persisted-size read.
HRESULT LoadCubes(const Scope& scope, const Snapshot& snapshot);
// Every other op, cube by cube; `unloadedKB` sums what op 6 unloaded of local
// cubes at shut-down.
void ApplyToEach(const Scope& scope, const Snapshot& snapshot, ClusterBatch& batch, int64_t& unloadedKB);

// The instance's cube id (GUID_NULL when it cannot be read).
GUID CubeIdOf(CLYRCubeInst& cube);
// A record on the "Cube Server" "Trace" router.
template <class... Args>
void Trace(const char* text, const Args&... args);

}  // namespace PoolOps

#include "CubeServer/component/module_globals.h"

template <class... Args>
void PoolOps::Trace(const char* text, const Args&... args) {
  ModuleGlobalsHolder::Get()->CubeServerTrace().Log(text, args...);
}
