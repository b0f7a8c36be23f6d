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


// --- operations over the instances of a cube and over the look-up table ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CubeOp(const GUID& /*cubeKey*/, ULONG /*opCode*/,
                                                      ICLYRCubeInfos* /*collection*/, IUnknown* /*context*/,
                                                      const GUID* /*selector*/) {
  return S_OK;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::LKUPOp(LONG /*opCode*/, bool requireInitialised,
                                                      IUnknown* /*context*/, const GUID* /*filter*/) {
  ZrCOM::ObjectLockGuard hold(*this);
  return requireInitialised && !initialised_ ? KPL_CUBEMANANGER_NOT_INITIALIZED : S_OK;
}

// --- the cube source's listing (the administrators' interfaces) ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeInfos(BSTR /*cubeId*/, IUnknown* /*caller*/,
                                                            ILYRCubeInfos** infos) {
  if (infos == nullptr) return E_POINTER;
  *infos = nullptr;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetGeneralCubeInfo(IUnknown** generalCubeInfo) {
  if (generalCubeInfo == nullptr) return E_POINTER;
  *generalCubeInfo = nullptr;
  return E_NOTIMPL;
}

// --- the resubmission of a cube's report ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hSubmitCubeRefreshJob(ICLYRObjectSource* /*objectSource*/,
                                                                     ICLYRProjectSettings* /*settings*/,
                                                                     const GUID& /*definitionId*/,
                                                                     LPCOLESTR /*promptAnswers*/,
                                                                     IUnknown* /*callerContext*/) {
  return E_NOTIMPL;
}

// --- admin slots of the search and bulk operations by XML ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::SearchCubeInfos(IUnknown* /*document*/, IUnknown* /*request*/,
                                                               LONG /*locale*/, IDispatch** cubeList,
                                                               IDispatch** countTree, LONG* count) {
  if (cubeList != nullptr) *cubeList = nullptr;
  if (countTree != nullptr) *countTree = nullptr;
  if (count != nullptr) *count = 0;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::BulkCubeOp(IUnknown* /*document*/, IUnknown* /*request*/,
                                                          LONG /*languageAndLocale*/, IDispatch** result) {
  if (result != nullptr) *result = nullptr;
  return E_NOTIMPL;
}

// --- admin slots of the export and import ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::ExportCube(const GUID* /*definitionId*/, LPCOLESTR /*baseFolder*/,
                                                          IUnknown* /*saveObject*/, ULONG /*saveFlags*/,
                                                          bool /*exportChangedCubes*/, LONG* count) {
  if (count != nullptr) *count = 0;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::ImportCubes(const GUID* /*sourceDefinitionId*/,
                                                           const GUID* /*targetDefinitionId*/,
                                                           LPCOLESTR /*baseFolder*/, IUnknown* /*caller*/,
                                                           const GUID* /*additionalReportId*/, LONG* count,
                                                           bool /*markAsSampleCubes*/) {
  if (count != nullptr) *count = 0;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeSizeFromInfoFiles(LPCOLESTR /*folder*/, LONG* totalKB) {
  if (totalKB != nullptr) *totalKB = 0;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::ExportCubeByDefinition(ICLYRReportInstance* /*instance*/,
                                                                      LPCOLESTR /*baseFolder*/,
                                                                      ULONG /*saveFlags*/,
                                                                      IUnknown* /*saveObject*/,
                                                                      bool /*exportChangedCubes*/) {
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
