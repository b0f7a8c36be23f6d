// Placeholder bodies of the manager operations whose own source files come with the
// cluster, the operations over a cube's instances and the administrators'
// interfaces of other subsystems. Each does the least a single node needs;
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

// --- admin slots of the remapping, format upgrade, duplication and dumps ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::RemapAttributes(const GUID* /*reportId*/, IUnknown* /*context*/,
                                                               LONG /*remapping1*/, LONG /*remapping2*/,
                                                               LONG /*saveAs*/) {
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::UpgradeCubesToMultiSource() { return E_NOTIMPL; }

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::DuplicateAndUpdateCube(const GUID* /*reportId*/,
                                                                      LONG /*updateValue1*/,
                                                                      IUnknown* /*context*/,
                                                                      LONG /*updateValue2*/) {
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::DumpCubeHeaders(ULONG /*count*/, const GUID* /*definitionIds*/,
                                                               LONG* dumped, LONG* failed) {
  if (dumped != nullptr) *dumped = 0;
  if (failed != nullptr) *failed = 0;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::DumpCubeHeaderByDefinition(const GUID* /*definitionId*/,
                                                                          LPCOLESTR /*folder*/,
                                                                          LONG /*saveFlags*/) {
  return E_NOTIMPL;
}
