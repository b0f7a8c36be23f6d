// The steps of a job entry around the look-up table: reading the job's
// report instance, claiming a pooled cube for the job, and linking the job
// to the cube's data.
#include <optional>

#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/manager/road/cube_manager_job_entry_support.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

namespace {

using namespace RequestRoad;

// Object subtype of a report whose job is always linked to the cube's data.
constexpr LONG kSubtypeLinkedToCube = 779;
// Search mode of the other nodes' tables for the request's exact keys.
constexpr LONG kRemoteExactKeys = 2;

}  // namespace

namespace JobEntry {

HRESULT ReadJobDefinition(ICLYRReportInstance* instance, JobRequest& request) {
  ZrCOM::ComPtr<IUnknown> definitionObject;
  if (const HRESULT hr = instance->GetDefinitionObject(definitionObject.Receive()); FAILED(hr)) return hr;
  if (!definitionObject) return kReportDefinitionMissing;
  if (FAILED(definitionObject.As(&request.definition)) || !request.definition) return E_NOINTERFACE;
  const HRESULT named = request.definition->GetObjectInfo(request.info.Receive());
  if (FAILED(named) || !request.info) return named;
  return instance->GetJobId(&request.job);
}

HRESULT ReadJobUser(ICLYRReportInstance* instance, JobRequest& request) {
  ZrCOM::ComPtr<ICLYRUserSession> session;
  if (const HRESULT hr = UserSessionOf(instance, nullptr, session); FAILED(hr)) return hr;
  if (const HRESULT hr = session->GetUserId(&request.userId); FAILED(hr)) return hr;
  return session->GetSecondId(&request.secondUserId);
}

HRESULT ClaimCubeForJob(const JobRequest& request, const JobTables& tables, JobEntryState& entry, LONG* holderJobId,
                        std::u16string& oldName, std::u16string& newName) {
  CLYRCubeInst& cube = *entry.poolEntry->GetInstance();
  LONG holder = -1;
  const HRESULT marked = cube.MarkProcessing(request.job, &holder, nullptr);
  oldName = cube.GetField(&ZrCOMShared::CubeInfoRecord::name);
  newName = oldName;
  if (marked == KPL_CUBE_EXECUTING) {
    if (holderJobId != nullptr) *holderJobId = holder;
    return Raise(KPL_CUBE_EXECUTING_CUBE, std::u16string_view(oldName), holder);
  }
  if (marked == KPL_CUBE_OFFLINE) {
    std::u16string locales;
    cube.GetLocaleNames(locales, DisplayLocaleOf(request.instance, tables.projectId));
    return RaiseWithKey(KPL_CUBE_OFFLINE, kPassedOnMessageKey, std::u16string_view(oldName),
                        std::u16string_view(locales));
  }
  if ((cube.GetStatusWord() & CubeInstStatus::kDataReady) != 0) {
    if (const HRESULT hr = request.instance->AddToCounter(kCounterCubeUsed, 1); FAILED(hr)) return hr;
  }
  std::u16string reportName;
  if (SUCCEEDED(GetCubeReportName(request.instance, reportName, tables.projectLocale)) && reportName != oldName) {
    cube.SetName(reportName);
    newName = std::move(reportName);
  }
  Trace("Cube Manager: entry with ID %1 is set to processing by job %2", entry.cubeId, request.job);
  return S_OK;
}

HRESULT LinkJobToCubeData(CLYRCubeManager& manager, const JobRequest& request, const JobEntryState& entry) {
  LONG publishMode = 0;
  if (const HRESULT hr = request.definition->GetPublishMode(&publishMode); FAILED(hr)) return hr;
  LONG subtype = 0;
  if (const HRESULT hr = request.info->GetSubtype(&subtype); FAILED(hr)) return hr;
  if (publishMode == kPublishModeDirect && subtype != kSubtypeLinkedToCube) return S_OK;

  ZrCOM::ComPtr<ICLYRReportInstance> cubeReport = entry.cubeReport;
  // A report instance handed out here is one more user of its data until
  // this step ends; the caller's guard covers the claimed cube's.
  std::optional<ReportUseGuard> remoteUse;
  if (!cubeReport) {
    GUID dataVersionId{};
    GUID remoteId{};
    if (FAILED(manager.hFindRemoteCubeInst(kRemoteExactKeys, request.definitionId, &request.level2, request.level1,
                                           &dataVersionId, &remoteId, cubeReport.Receive(), true)) ||
        !cubeReport) {
      return S_OK;
    }
    remoteUse.emplace(cubeReport.Get());
  }
  if (const HRESULT hr = request.instance->AddToCounter(kCounterCubeUsed, 1); FAILED(hr)) return hr;
  if (const HRESULT hr = request.instance->LinkReportInstance(cubeReport.Get()); FAILED(hr)) return hr;
  if (publishMode != kPublishModeDirect) {
    return manager.hCopyRIObjects(cubeReport.Get(), request.instance, CopyReportObjectsMode::kCubeObjects);
  }
  return S_OK;
}

}  // namespace JobEntry
