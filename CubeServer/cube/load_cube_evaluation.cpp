/*
 * Carries one cube load as a job that is set up first and run later. An init method checks its
 * arguments, initializes the base job and stores what the run needs; Execute then enters Run
 * through a guard. Run picks between reading a local cube's info, reading a foreign cube's info
 * through the manager and paging an instance in, using the two flags the init method stored. One
 * of the init methods must therefore succeed before the job is executed.
 */
#include "CubeServer/cube/load_cube_evaluation.h"

#include <new>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/include/com_entry_guard.h"

CLYRLoadCubeEvaluation::CLYRLoadCubeEvaluation() = default;
CLYRLoadCubeEvaluation::~CLYRLoadCubeEvaluation() = default;

ZrCOM::ComPtr<CLYRLoadCubeEvaluation> CLYRLoadCubeEvaluation::Create() {
  // Jobs are born with no reference; this pointer takes the first.
  return ZrCOM::ComPtr<CLYRLoadCubeEvaluation>(new (std::nothrow) CLYRLoadCubeEvaluation());
}

HRESULT CLYRLoadCubeEvaluation::InitForCube(LONG executionId, LONG evaluationId, CLYRCubeInst* instance,
                                            const std::u16string& path, bool loadInstance,
                                            ICLYRCubeManagerServices* manager, bool pageInFlag) {
  if (instance == nullptr) return E_POINTER;
  // Only reading the info needs a folder; paging in works without one.
  if (!loadInstance && path.empty()) return E_INVALIDARG;
  if (const HRESULT hr = Init(executionId, evaluationId, kExecutionType, 0); FAILED(hr)) return hr;
  // Holds a reference, so the cube outlives the time between this call and the run.
  instance_ = ZrCOM::ComPtr<CLYRCubeInst>(instance);
  instance->GetID(&cubeId_);
  path_ = path;
  loadInstance_ = loadInstance;
  pageInFlag_ = pageInFlag;
  foreign_ = instance->IsForeign();
  // The manager may be null here, since a local info read does without it; Run tests it where it
  // is needed.
  manager_ = ZrCOM::ComPtr<ICLYRCubeManagerServices>(manager);
  return S_OK;
}

HRESULT CLYRLoadCubeEvaluation::InitForRemoteCubeInfo(LONG executionId, LONG evaluationId,
                                                      ICLYRCubeManagerServices* manager, const GUID& cubeId,
                                                      const char16_t* remoteFolder) {
  if (manager == nullptr || remoteFolder == nullptr) return E_POINTER;
  if (cubeId == GUID_NULL) return E_INVALIDARG;
  // The arguments are checked before this call, so a rejected one leaves the job untouched.
  if (const HRESULT hr = Init(executionId, evaluationId, kExecutionType, 0); FAILED(hr)) return hr;
  manager_ = ZrCOM::ComPtr<ICLYRCubeManagerServices>(manager);
  cubeId_ = cubeId;
  path_ = remoteFolder;
  loadInstance_ = false;
  // Sends Run to the manager, as `instance_` stays empty for a cube known only by its id.
  foreign_ = true;
  return S_OK;
}

HRESULT CLYRLoadCubeEvaluation::Execute() {
  return GuardComEntry("CLYRLoadCubeEvaluation::Execute", [this] { return Run(); });
}

HRESULT CLYRLoadCubeEvaluation::Run() {
  // Cancellation is looked at once, before any work, and counts as success.
  if (IsCancelled()) return S_OK;
  if (!loadInstance_) {
    CubeInstLog::Trace("Evluation loading cube info for %1 is executing.", cubeId_);
    if (foreign_) return manager_ ? manager_->hLoadRemoteCubeInfo(cubeId_, path_) : E_POINTER;
    return instance_ ? instance_->LoadCubeInfo(path_) : E_POINTER;
  }
  // Paging in needs both the cube and the manager, whether or not the cube is foreign.
  if (!instance_ || !manager_) return E_POINTER;
  CubeInstLog::Trace("Evluation loading cube instance with ID %1 is executing.", cubeId_);
  return manager_->PageInCubeInst(instance_.Get(), nullptr, false, pageInFlag_, GUID_NULL, GUID_NULL);
}
