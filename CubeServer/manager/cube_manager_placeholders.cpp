// Placeholder bodies of the manager operations whose own source files are
// still to come. Each does the least a single node needs;
// an admin slot that needs more answers E_NOTIMPL with its out values
// cleared. They are weak definitions: an operation's real body replaces its
// first body at link time; remove a body here once its real one is in.
#include <string>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// --- the resubmission of a cube's report ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hSubmitCubeRefreshJob(ICLYRObjectSource* /*objectSource*/,
                                                                     ICLYRProjectSettings* /*settings*/,
                                                                     const GUID& /*definitionId*/,
                                                                     LPCOLESTR /*promptAnswers*/,
                                                                     IUnknown* /*callerContext*/) {
  return E_NOTIMPL;
}
