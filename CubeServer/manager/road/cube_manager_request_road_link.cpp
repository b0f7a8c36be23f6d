// Linking a requesting report instance R to the report instance C of the
// cube it was matched with, and the incremental refresh's own preparation:
// a new instance N in which the refresh works, claimed for R's job.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/report_instance_factory.h"
#include "CubeServer/include/host/change_listeners.h"
#include "CubeServer/include/host/host.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

namespace {

using namespace RequestRoad;

// Mode of the factory's creation for a refresh's working instance.
constexpr LONG kCreateForRefresh = 2;

// What the refresh's preparation leaves for the common tail.
struct RefreshOutcome {
  bool newEntry = false;  // a new job entry was made for a remote cube
  GUID newEntryId{};
  bool status1 = false;  // R's status read again said status 1
};

HRESULT CopyCubeTime(ICLYRReportInstance* from, ICLYRReportInstance* to) {
  DATE time = 0.0;
  if (const HRESULT hr = from->GetCubeTime(&time); FAILED(hr)) return hr;
  return to->SetCubeTime(time);
}

// C's first and second cube objects and the text C's definition names.
HRESULT HandOverCubeObjects(ICLYRReportInstance* cube, ICLYRReportInstance* request) {
  ZrCOM::ComPtr<IUnknown> first;
  ZrCOM::ComPtr<IUnknown> second;
  if (const HRESULT hr = cube->GetCubeFirstObject(first.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = cube->GetCubeSecondObject(second.Receive()); FAILED(hr)) return hr;
  if (first || second) {
    if (const HRESULT hr = request->SetCubeObjects(first.Get(), second.Get()); FAILED(hr)) return hr;
  }
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = cube->GetReportDefinition(definition.Receive()); FAILED(hr)) return hr;
  if (!definition) return S_OK;
  ZrCOM::Bstr text;
  if (const HRESULT hr = definition->GetDefinitionText(text.Receive()); FAILED(hr)) return hr;
  return request->SetDefinitionText(text.Get());
}

// A new report instance of C's definition in R's user session, through the
// host's report-instance factory.
HRESULT CreateWorkingInstance(ICLYRObjectSource* objectSource, ICLYRReportInstance* cube,
                              ICLYRReportInstance* request, ZrCOM::ComPtr<ICLYRReportInstance>& created) {
  if (objectSource == nullptr) return E_UNEXPECTED;
  ZrCOM::ComPtr<ICLYRReportInstanceFactory> factory;
  if (const HRESULT hr = FindReportInstanceFactory(objectSource, factory); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = cube->GetReportDefinition(definition.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRDefinitionKind> kind;
  if (definition) definition.As(&kind);
  ZrCOM::ComPtr<IUnknown> session;
  if (const HRESULT hr = request->GetUserSession(session.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr =
          factory->CreateReportInstance(kind.Get(), 0, kCreateForRefresh, session.Get(), object.Receive());
      FAILED(hr)) {
    return hr;
  }
  if (!object || FAILED(object.As(&created)) || !created) return E_NOINTERFACE;
  return S_OK;
}

LONG RefreshCopyMode(ICLYRReportInstance* request) {
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  LONG kind = 0;
  if (SUCCEEDED(request->GetReportDefinition(definition.Receive())) && definition) definition->GetKind(&kind);
  return kind == kKindCubeObjectsOnly ? CopyReportObjectsMode::kCubeObjects : CopyReportObjectsMode::kReportObjects;
}

// Claims a local cube for the refresh's job. A cube held by another job, or
// an inactive one, ends the request.
HRESULT ClaimForRefresh(CLYRCubeInst& cube, LONG jobId, const GUID& projectId, ICLYRReportInstance* request) {
  LONG holder = -1;
  const HRESULT hr = cube.MarkProcessing(jobId, &holder, nullptr);
  const std::u16string name = cube.GetField(&ZrCOMShared::CubeInfoRecord::name);
  if (hr == KPL_CUBE_EXECUTING) return Raise(KPL_CUBE_EXECUTING_CUBE, std::u16string_view(name), holder);
  if (hr == KPL_CUBE_OFFLINE) {
    std::u16string locales;
    cube.GetLocaleNames(locales, DisplayLocaleOf(request, projectId));
    return RaiseWithKey(KPL_CUBE_OFFLINE, kPassedOnMessageKey, std::u16string_view(name),
                        std::u16string_view(locales));
  }
  Trace("Cube Manager: entry with ID %1 is set to processing by job %2",
        cube.GetField(&ZrCOMShared::CubeInfoRecord::cubeInstanceId), jobId);
  return S_OK;
}

// Prepares an incremental refresh: either it works on C itself, or on a new
// instance N that holds C's state and is claimed for R's job.
HRESULT PrepareRefresh(CLYRCubeManager& manager, const Request& request, Match& match, RefreshOutcome& outcome) {
  ICLYRReportInstance* r = request.instance;
  ICLYRReportInstance* c = match.cubeReport.Get();
  LONG incremental = 0;
  if (const HRESULT hr = r->GetIncrementalFlags(&incremental); FAILED(hr)) return hr;
  if ((incremental & kIncrementalOnBase) != 0) return r->SetBaseInstance(c);

  const LONG mode = RefreshCopyMode(r);
  if (const HRESULT hr = manager.hCopyRIObjects(c, r, mode); FAILED(hr)) return hr;
  const ManagerView view = ManagerFields::Read(manager);
  ZrCOM::ComPtr<ICLYRReportInstance> working;
  if (const HRESULT hr = CreateWorkingInstance(view.objectSource, c, r, working); FAILED(hr)) return hr;
  if (const HRESULT hr = r->SetBaseInstance(working.Get()); FAILED(hr)) return hr;
  if (const HRESULT hr = RI::UpdateState(&manager, c, working.Get(), mode); FAILED(hr)) return hr;
  if (request.StatusClass2() || (request.cubeStatus & kStatusRefreshKeepsCube) != 0) return S_OK;

  LONG jobId = -1;
  if (const HRESULT hr = r->GetJobId(&jobId); FAILED(hr)) return hr;
  if (const HRESULT hr = working->SetJobId(jobId); FAILED(hr)) return hr;
  LONG status = 0;
  if (const HRESULT hr = r->GetCubeStatusCode(&status); FAILED(hr)) return hr;
  if (IsStatus1(status)) {
    outcome.status1 = true;
    return S_OK;
  }
  if (!match.remote) {
    CLYRCubeInst* cube = match.poolEntry ? match.poolEntry->GetInstance() : nullptr;
    if (cube == nullptr) return E_UNEXPECTED;
    return ClaimForRefresh(*cube, jobId, view.projectId, r);
  }
  LONG workingJob = jobId;
  if (const HRESULT hr = manager.CreateEntryForJob(working.Get(), &workingJob, false, true); FAILED(hr)) return hr;
  if (const HRESULT hr = working->GetCubeInstanceId(&outcome.newEntryId); FAILED(hr)) return hr;
  outcome.newEntry = true;
  return S_OK;
}

// What every request but a status-class-2 republish ends with.
HRESULT CommonTail(CLYRCubeManager& manager, const Request& request, Match& match, const RefreshOutcome& outcome) {
  ICLYRReportInstance* r = request.instance;
  ICLYRReportInstance* c = match.cubeReport.Get();
  if (const HRESULT hr = CopyCubeTime(c, r); FAILED(hr)) return hr;
  if (const HRESULT hr = r->SetLinkedDataVersionId(match.dataVersionId); FAILED(hr)) return hr;
  if (outcome.newEntry) {
    const HRESULT set = r->SetLinkedCubeInstanceId(outcome.newEntryId);
    if (FAILED(set)) return set;
    if (set == S_FALSE && request.IsRefresh()) {
      // R already named another cube: the entry made for it goes again.
      const HRESULT deleted = manager.DeleteCubeInstById(outcome.newEntryId);
      return SUCCEEDED(deleted) ? KPL_CUBEENTRY_NOT_FOUND : deleted;
    }
  } else {
    const HRESULT set = r->SetLinkedCubeInstanceId(match.cubeId);
    if (FAILED(set)) return set;
    if (set == S_FALSE && request.IsRefresh() && !outcome.status1 && !match.remote && match.poolEntry &&
        match.poolEntry->GetInstance() != nullptr) {
      match.poolEntry->GetInstance()->CancelProcessing();
    }
  }
  if (const HRESULT hr = r->LinkReportInstance(c); FAILED(hr)) return hr;
  return S_OK;
}

}  // namespace

namespace RequestRoad {

HRESULT LinkMatchedCube(CLYRCubeManager& manager, const Request& request, Match& match) {
  ICLYRReportInstance* r = request.instance;
  ICLYRReportInstance* c = match.cubeReport.Get();
  if (request.IsCubeReport() && !request.docDS) {
    if (const HRESULT hr = r->AddToCounter(kCounterCubeUsed, 1); FAILED(hr)) return hr;
  }
  if (request.IsCubeReport() && request.StatusClass2()) {
    if (const HRESULT hr = r->SetLinkedDataVersionId(match.dataVersionId); FAILED(hr)) return hr;
    if (const HRESULT hr = r->SetCubeInstanceId(match.cubeId); FAILED(hr)) return hr;
    if (const HRESULT hr = r->LinkReportInstance(c); FAILED(hr)) return hr;
    return S_OK;
  }

  RefreshOutcome outcome;
  if (request.docDS) {
    if (const HRESULT hr = RI::UpdateState(&manager, c, r, CopyReportObjectsMode::kCubeObjects); FAILED(hr)) {
      return hr;
    }
    if (const HRESULT hr = CopyCubeTime(c, r); FAILED(hr)) return hr;
    if (const HRESULT hr = r->SetLinkedDataVersionId(match.dataVersionId); FAILED(hr)) return hr;
    if (const HRESULT hr = r->SetLinkedCubeInstanceId(match.cubeId); FAILED(hr)) return hr;
    if (const HRESULT hr = r->TakeResultObjects(c); FAILED(hr)) return hr;
  } else {
    if (const HRESULT hr = HandOverCubeObjects(c, r); FAILED(hr)) return hr;
    if (request.IsView()) {
      if (const HRESULT hr = RI::UpdateState2(&manager, c, r); FAILED(hr)) return hr;
    } else if (request.IsRefresh()) {
      if (const HRESULT hr = PrepareRefresh(manager, request, match, outcome); FAILED(hr)) return hr;
    }
  }
  return CommonTail(manager, request, match, outcome);
}

}  // namespace RequestRoad
