// Placeholder bodies of the manager operations whose own source files come with the
// cluster, the operations over a cube's instances and the administrators'
// interfaces of other subsystems. Each does the least a single node needs;
// an admin slot that needs more answers E_NOTIMPL with its out values
// cleared. They are weak definitions: an operation's real body replaces its
// first body at link time; remove a body here once its real one is in.
#include <string>

#include "CubeServer/include/host/cluster_service.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// --- the cluster ---

// Every cube of a single node is loaded on it.
CUBESERVER_FIRST_BODY bool CLYRCubeManager::hIsCubeLoadedOnThisServer(ICLYRObjectSource* /*metadataSource*/,
                                                                      const GUID& /*definitionId*/) {
  return true;
}

// Without a cluster service every other node counts as down; otherwise the
// service tells, and a failing question counts as down.
CUBESERVER_FIRST_BODY bool CLYRCubeManager::hIsClusterNodeDown(const std::u16string& nodeName) {
  ZrCOM::ComPtr<ICLYRClusterService> service;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    service = clusterService_;
  }
  if (!service) return true;
  ZrCOM::Bstr name(nodeName);
  VARIANT_BOOL down = 0;
  return FAILED(service->IsNodeDown(name.Get(), &down)) || down == -1;
}

// Delivery to the other nodes comes with the cluster synchronisation.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::BroadcastCubeChange(ICLYRClusterService* /*service*/,
                                                                   const GUID& /*projectId*/, LONG /*count*/,
                                                                   const ULONG* /*opCodes*/,
                                                                   ICLYRCubeInfo* const* /*cubeInfos*/,
                                                                   IUnknown* const* /*promptAnswers*/) {
  return S_OK;
}

// A single node finds no cube on other nodes.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hFindRemoteCubeInst(LONG mode, const GUID& /*definitionId*/,
                                                                   const CLYRReportCacheL2MapKey* /*level2*/,
                                                                   const CubeLKUPL1Key& /*level1*/,
                                                                   GUID* /*dataVersionId*/, GUID* cubeId,
                                                                   ICLYRReportInstance** instance,
                                                                   bool /*recordStatistics*/) {
  if (cubeId != nullptr) *cubeId = GUID_NULL;
  if (instance != nullptr) *instance = nullptr;
  return mode == RequestRoad::kRemoteLookupOnly ? S_FALSE : KPL_CUBEENTRY_NOT_FOUND;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hLoadRemoteCubeInfo(const GUID& /*cubeId*/,
                                                                   const std::u16string& /*nodeDirectory*/) {
  return E_NOTIMPL;
}

// Deletions are deferred only while other nodes are known; a single node has
// none to clean up.
CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CleanUpDeletedCubes(bool /*checkAge*/) { return S_OK; }

// --- operations over the instances of a cube ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CubeOp(const GUID& /*cubeKey*/, ULONG /*opCode*/,
                                                      ICLYRCubeInfos* /*collection*/, IUnknown* /*context*/,
                                                      const GUID* /*selector*/) {
  return S_OK;
}

// --- the resubmission of a cube's report ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hSubmitCubeRefreshJob(ICLYRObjectSource* /*objectSource*/,
                                                                     ICLYRProjectSettings* /*settings*/,
                                                                     const GUID& /*definitionId*/,
                                                                     LPCOLESTR /*promptAnswers*/,
                                                                     IUnknown* /*callerContext*/) {
  return E_NOTIMPL;
}

// --- admin slots of the cluster ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::UpdateClusterMembership(LONG /*count*/,
                                                                       const LPCOLESTR* /*nodeNames*/,
                                                                       ICLYRClusterNodeInfo* const* /*nodeInfos*/) {
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::ReceiveClusterCubeChange(LONG /*count*/, LPCOLESTR /*senderNode*/,
                                                                        const ULONG* /*opCodes*/,
                                                                        ICLYRCubeInfo* const* /*cubeInfos*/,
                                                                        IUnknown* const* /*promptAnswers*/) {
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
