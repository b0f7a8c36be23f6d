// CLYRCubeServer: a report instance goes to the manager by its state code.
#include "CubeServer/component/cube_server.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/host/report_instance.h"

namespace RI = ReportInstanceValue;

HRESULT CLYRCubeServer::ProcessReportInstance(ICLYRReportInstance* instance) {
  return GuardComEntry("CLYRCubeServer::ProcessReportInstance", [&] { return hProcessReportInstance(instance); });
}

// State 0x1004 (a cube is wanted) goes to the request road and becomes
// 0x1000; state 0x1005 (the cube report has executed) is published and
// becomes 0x2000, whatever the manager answered. A failing read of the
// instance ends the call at once, its state untouched.
HRESULT CLYRCubeServer::hProcessReportInstance(ICLYRReportInstance* instance) {
  if (instance == nullptr) return S_OK;
  return hProcessReportInstance(instance, hAttachedManager().Get());
}

HRESULT CLYRCubeServer::hProcessReportInstance(ICLYRReportInstance* instance, ICubeManager* manager) {
  if (instance == nullptr) return S_OK;
  if (manager == nullptr) return hReportNotInitialized();

  LONG state = 0;
  instance->GetStateCode(&state);
  HRESULT result = S_OK;
  LONG newState = 0;
  if (state == RI::kStateCubeWanted) {
    result = manager->ProcessCubeReport(instance, nullptr);
    newState = RI::kStateCubeProcessed;
  } else if (state == RI::kStateCubeReportExecuted) {
    LONG executionType = RI::kExecutionDefault;
    HRESULT hr = instance->GetExecutionType(&executionType);
    if (FAILED(hr)) return hr;
    if (executionType == RI::kExecutionCubeReport) {
      result = manager->UpdateCubeInst(instance, 0);
    } else {
      // A report published under another one: its inner instance carries the cube.
      ZrCOM::ComPtr<ICLYRReportInstance> inner;
      hr = instance->GetInnerReportInstance(inner.Receive());
      if (FAILED(hr)) return hr;
      if (!inner) return E_UNEXPECTED;
      hr = manager->CopyReportObjects(instance, inner.Get(), CopyReportObjectsMode::kCubeObjects);
      if (FAILED(hr)) return hr;
      LONG flags = 0;
      hr = instance->GetFlagWord(&flags);
      if (FAILED(hr)) return hr;
      result = manager->UpdateCubeInst(inner.Get(), flags & 1);
    }
    newState = RI::kStateCubeUpdated;
  } else {
    return E_UNEXPECTED;
  }
  instance->SetState(0, newState, 0, 0, 0);
  return result;
}
