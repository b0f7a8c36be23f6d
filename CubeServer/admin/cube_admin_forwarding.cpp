// The native admin slots that hand their call on: the pool-wide operations,
// the backup, the request road's look-ups, and the single-cube slots that act
// as a privileged caller. The slots that hold state of their own (the option
// word, the statistics sink, the processing unit, the cube directory) are
// here too: each is a few lines under the manager lock.
#include "CubeServer/include/host/evaluation_unit_service.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/manager/cube_manager.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"

namespace {

// The look-up operation that resubmits the reports of active cubes.
constexpr LONG kLookupResubmit = 8;

}  // namespace

HRESULT CLYRCubeManager::GetCubeAdmin(ICLYRCubeAdmin** admin) {
  if (admin == nullptr) return E_POINTER;
  *admin = static_cast<ICLYRCubeAdmin*>(this);
  (*admin)->AddRef();
  return S_OK;
}

HRESULT CLYRCubeManager::DeleteAllCubes() { return PoolOp(PoolOpCode::kDeleteAll, true); }
HRESULT CLYRCubeManager::ActivateAllCubes() { return PoolOp(PoolOpCode::kActivateAll, true); }
HRESULT CLYRCubeManager::DeactivateAllCubes() { return PoolOp(PoolOpCode::kDeactivateAll, true); }
HRESULT CLYRCubeManager::LoadAllCubes() { return PoolOp(PoolOpCode::kLoadCubes, true); }
HRESULT CLYRCubeManager::UnloadAllCubes() { return PoolOp(PoolOpCode::kUnloadAll, true); }

HRESULT CLYRCubeManager::UpdateLinkedReports(IUnknown* requestContext) {
  return LKUPOp(kLookupResubmit, true, requestContext, nullptr);
}

// The backup with its persist pass.
HRESULT CLYRCubeManager::BackupCubes() { return BackupCache(false); }

HRESULT CLYRCubeManager::DeleteCube(REFGUID cubeId, LONG scope, bool keepReady) {
  return DeleteCube2(cubeId, scope, keepReady, GUID_NULL, true, GUID_NULL);
}
HRESULT CLYRCubeManager::ActivateCube(REFGUID cubeId, LONG scope) {
  return ActivateCube2(cubeId, scope, GUID_NULL, true, GUID_NULL);
}
HRESULT CLYRCubeManager::DeactivateCube(REFGUID cubeId, LONG scope) {
  return DeactivateCube2(cubeId, scope, GUID_NULL, true, GUID_NULL);
}
HRESULT CLYRCubeManager::RefreshCube(REFGUID cubeId, LONG scope, IUnknown* requestContext) {
  return RefreshCube2(cubeId, scope, requestContext, GUID_NULL, true);
}
HRESULT CLYRCubeManager::PersistCube(REFGUID cubeId, LONG scope) {
  return PersistCube2(cubeId, scope, GUID_NULL, true);
}
HRESULT CLYRCubeManager::PageInCube(REFGUID cubeId, LONG scope) {
  return PageInCube2(cubeId, scope, GUID_NULL, true, GUID_NULL);
}
HRESULT CLYRCubeManager::PageOutCube(REFGUID cubeId, LONG scope) {
  return PageOutCube2(cubeId, scope, GUID_NULL, true, GUID_NULL);
}

HRESULT CLYRCubeManager::GetCubeInstance(REFGUID cubeId, REFGUID dataVersionId, ICLYRReportInstance** instance) {
  return RequestRoad::GetCubeInstance(*this, cubeId, dataVersionId, instance);
}
HRESULT CLYRCubeManager::FindMatchingCubeInst(ICLYRReportInstance* instance, REFGUID definitionId,
                                              LONG statisticsCode) {
  return RequestRoad::FindMatchingCubeInst(*this, instance, definitionId, statisticsCode);
}
HRESULT CLYRCubeManager::GetCubeInstance2(REFGUID cubeId, REFGUID dataVersionId, IUnknown* unused,
                                          ICLYRReportInstance** instance) {
  return RequestRoad::GetCubeInstance2(*this, cubeId, dataVersionId, unused, instance);
}
HRESULT CLYRCubeManager::LookupCubeInstID(ICLYRReportInstance* instance) {
  return RequestRoad::LookupCubeInstID(*this, instance);
}

HRESULT CLYRCubeManager::SetCubeOption(LONG option) {
  ZrCOM::ObjectLockGuard hold(*this);
  const ZrSynch::ReadGate::Change change(roadGate_);
  optionWord_ = static_cast<uint32_t>(option);
  return S_OK;
}

// A null sink leaves the held one.
HRESULT CLYRCubeManager::SetStatisticsSink(IUnknown* sink) {
  if (sink == nullptr) return S_OK;
  ZrCOM::ComPtr<IUnknown> released;
  uint32_t ticket = 0;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    const ZrSynch::ReadGate::Change change(roadGate_);
    released = std::move(statisticsSink_);
    statisticsSink_ = ZrCOM::ComPtr<IUnknown>(sink);
    ticket = roadPins_.CloseUnderLock();
  }
  // Views in progress may use the old sink until they end.
  roadPins_.Retire(ticket, [released = std::move(released)]() mutable { released.Reset(); });
  return S_OK;
}

HRESULT CLYRCubeManager::ReleaseEvaluationUnit(LONG /*unused1*/, LONG /*unused2*/, LONG value) {
  ZrCOM::ComPtr<ICLYREvaluationUnitService> units;
  LONG firstUnit = CubeManagerDefault::kNoUnit;
  {
    ZrCOM::ObjectLockGuard hold(*this);
    units = evaluationUnits_;
    firstUnit = firstUnit_;
  }
  if (units) units->ReleaseEvaluationUnit(firstUnit, 2, value);
  return S_OK;
}

HRESULT CLYRCubeManager::GetCubeDirectory(BSTR* directory) {
  if (directory == nullptr) return E_POINTER;
  ZrCOM::ObjectLockGuard hold(*this);
  *directory = SysAllocStringLen(cubeDirectory_.data(), static_cast<UINT>(cubeDirectory_.size()));
  return *directory != nullptr ? S_OK : E_OUTOFMEMORY;
}
