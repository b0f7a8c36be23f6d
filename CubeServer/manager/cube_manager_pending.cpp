// First bodies of manager operations whose own source files come later. Each
// does the least that keeps the manager's life cycle sound. They are weak
// definitions: an operation's real body replaces its first body at link time;
// remove a body here once its real one is in.
#include "CubeServer/component/module_globals.h"
#include "CubeServer/manager/cube_manager.h"

#define CUBESERVER_FIRST_BODY __attribute__((weak))

// --- restore at start-up: the tables are read back through their master
// index files, which the index backup writes; until then they start empty ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::RestoreCache(bool /*loadAtStart*/) { return S_OK; }

// --- request road ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::ProcessCubeReport(ICLYRReportInstance* /*instance*/,
                                                                 LONG* /*jobId*/) {
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeInstanceForSource(const GUID& /*cubeId*/,
                                                                        const GUID& /*dataVersionId*/,
                                                                        ICLYRReportInstance** instance,
                                                                        LONG /*retrieveOptions*/) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  return E_NOTIMPL;
}

// --- job entries and publishing ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::UpdateCubeInst(ICLYRReportInstance* /*instance*/,
                                                              LONG /*publishOptions*/) {
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CopyReportObjects(ICLYRReportInstance* /*source*/,
                                                                 ICLYRReportInstance* /*target*/, LONG /*mode*/) {
  return E_NOTIMPL;
}

// --- cube operations ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::PageInCubeInst(CLYRCubeInst* /*instance*/,
                                                              ICLYRReportInstance** reportInstance,
                                                              bool /*allowSwap*/, bool /*startList*/,
                                                              const GUID& /*context*/, const GUID& /*value*/) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  return E_NOTIMPL;
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hLoadRemoteCubeInfo(const GUID& /*cubeId*/,
                                                                   const std::u16string& /*nodeDirectory*/) {
  return E_NOTIMPL;
}

// --- index backup and threads: the backup thread only waits for requests and
// for the shut-down, which sets the event after clearing the initialised flag.
// The event is reset before the flag is tested, so no wake-up is lost. ---

CUBESERVER_FIRST_BODY void CLYRCubeManager::hRunBackupThread(LONG /*stepMs*/) {
  for (;;) {
    backupEvent_->Wait();
    backupEvent_->Reset();
    backupRequests_.Set(0);
    ZrCOM::ObjectLockGuard hold(*this);
    if (!initialised_) break;
  }
  ModuleGlobalsHolder::Get()->CubeServerInfo().Log("Cube backup thread exits.");
}

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::hShutdownBackup() { return S_OK; }

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::CleanUpDeletedCubes(bool /*checkAge*/) { return S_OK; }

// --- admin ---

CUBESERVER_FIRST_BODY HRESULT CLYRCubeManager::GetCubeAdmin(ICLYRCubeAdmin** admin) {
  if (admin == nullptr) return E_POINTER;
  *admin = nullptr;
  return E_NOTIMPL;
}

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
