// The admin slots of the project's limits: raising the maximum cube count and
// memory at run time (never lowering them).
#include "CubeServer/manager/cube_manager.h"

HRESULT CLYRCubeManager::IncreaseMaxCubeCount(LONG count) {
  ZrCOM::ObjectLockGuard hold(*this);
  if (count <= maxCubeCount_.load()) return S_FALSE;
  maxCubeCount_.store(count);
  return S_OK;
}

// Computed in 64 bits: a maximum of 2 GB or more does not wrap. The unlimited
// maximum is above every value and stays.
HRESULT CLYRCubeManager::IncreaseMaxCubeMemory(ULONG megabytes) {
  ZrCOM::ObjectLockGuard hold(*this);
  if (int64_t{megabytes} <= maxCubeMemoryKB_ / 1024) return S_FALSE;
  maxCubeMemoryKB_ = int64_t{megabytes} * 1024;
  return S_OK;
}
