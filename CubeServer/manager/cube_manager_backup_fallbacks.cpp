// Stand-ins for the pool and look-up operations that the backup and the
// restore call, for builds that do not link their real bodies yet. They are
// weak definitions: the real bodies replace them at link time; remove a body
// here once its real one is in.
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::PoolOp(LONG /*op*/, bool requireInitialised,
                                                      const std::u16string& /*hostName*/, bool /*startList*/) {
  ZrCOM::ObjectLockGuard hold(*this);
  return requireInitialised && !initialised_ ? KPL_CUBEMANANGER_NOT_INITIALIZED : S_OK;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::LKUPOp(LONG /*opCode*/, bool requireInitialised,
                                                      IUnknown* /*context*/, const GUID* /*filter*/) {
  ZrCOM::ObjectLockGuard hold(*this);
  return requireInitialised && !initialised_ ? KPL_CUBEMANANGER_NOT_INITIALIZED : S_OK;
}
