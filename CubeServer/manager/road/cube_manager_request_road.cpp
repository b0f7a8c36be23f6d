// The request road: a report instance that wants a cube (state 0x1004). A
// cube report about to execute gets a pool entry for its job; a republished
// cube report, a document data set, a view report and an incremental refresh
// are matched against the look-up table and linked to the cube that answers
// them. Also the look-ups of a cube's report instance by cube instance id.
#include "CubeServer/admin/cube_manager_caller_session.h"
#include "CubeServer/admin/cube_owner_rule.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_publish_multi_source.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_info.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "CubeServer/manager/road/cube_manager_request_road_support.h"

namespace {

using namespace RequestRoad;

// Load flags of a multi-source definition read afresh for a document data set.
constexpr LONG kDefinitionReloadFlags = 0x400007F;

// Leaves `mode` untouched on failure. An instance without a definition object is reported as
// kReportDefinitionMissing, not as a success with no mode.
HRESULT PublishModeOf(ICLYRReportInstance* instance, LONG* mode) {
  ZrCOM::ComPtr<IUnknown> object;
  if (const HRESULT hr = instance->GetDefinitionObject(object.Receive()); FAILED(hr)) return hr;
  if (!object) return kReportDefinitionMissing;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (const HRESULT hr = object.As(&definition); FAILED(hr)) return hr;
  return definition->GetPublishMode(mode);
}

// A document data set run from a multi-source cube whose own definition is
// not one takes the source's definition, read afresh, as its own.
HRESULT AdoptSourceDefinition(ICLYRReportInstance* instance) {
  ZrCOM::ComPtr<ICLYRReportInstance> source;
  // A successful call without a source instance leaves nothing to adopt, so its own code is passed
  // back and the data set keeps its definition.
  if (const HRESULT hr = instance->GetSourceReportInstance(source.Receive()); FAILED(hr) || !source) return hr;
  ZrCOM::ComPtr<ICLYRReportDefinition> sourceDefinition;
  ZrCOM::ComPtr<ICLYRReportDefinition> ownDefinition;
  if (const HRESULT hr = source->GetReportDefinition(sourceDefinition.Receive()); FAILED(hr)) return hr;
  if (const HRESULT hr = instance->GetReportDefinition(ownDefinition.Receive()); FAILED(hr)) return hr;
  // Goes on only when the source is multi-source and the instance's own definition is not. An
  // instance that already has a multi-source definition is left alone, so running this twice does
  // not reload it.
  if (!CubeDefinition::IsMultiSourceCube(sourceDefinition.Get()) ||
      CubeDefinition::IsMultiSourceCube(ownDefinition.Get())) {
    return S_OK;
  }
  ZrCOM::ComPtr<ICLYRObjectInfo> info;
  // The source definition supplies both its object id and the object source it was loaded from,
  // which together are enough to load it again.
  if (const HRESULT hr = sourceDefinition.As(&info); FAILED(hr)) return hr;
  GUID id{};
  if (const HRESULT hr = info->GetObjectId(&id); FAILED(hr)) return hr;
  ZrCOM::ComPtr<ICLYRObjectSource> objectSource;
  if (const HRESULT hr = info->GetLoadingSource(objectSource.Receive()); FAILED(hr)) return hr;
  if (!objectSource) return E_NOINTERFACE;
  ZrCOM::ComPtr<IUnknown> session;
  // The load runs under the session of the requesting instance, not under that of the source.
  if (const HRESULT hr = instance->GetUserSession(session.Receive()); FAILED(hr)) return hr;
  ZrCOM::ComPtr<IUnknown> loaded;
  if (const HRESULT hr = objectSource->LoadObject(id, ObjectType::kReportDefinition, kDefinitionReloadFlags,
                                                  session.Get(), 0, 0, loaded.Receive());
      FAILED(hr)) {
    return hr;
  }
  ZrCOM::ComPtr<ICLYRReportDefinition> reloaded;
  if (!loaded || FAILED(loaded.As(&reloaded)) || !reloaded) return E_NOINTERFACE;
  // The new definition must be in place before the table state map is set up, because that call is
  // given only the instance. A failure of the set-up is returned with the new definition already
  // set.
  if (const HRESULT hr = instance->SetDefinitionObject(reloaded.Get()); FAILED(hr)) return hr;
  return ZrCOMShared::InitTableStateInfoMap(instance);
}

}  // namespace

// Sorts the instance by execution type first. Views and incremental refreshes go to the matching
// by view report id, and a type that is neither of these nor a cube report is refused. For a cube
// report, the status class, the document flag and the publish mode then choose between a new job
// entry, nothing to do, and the matching.
HRESULT CLYRCubeManager::ProcessCubeReport(ICLYRReportInstance* instance, LONG* jobId) {
  if (instance == nullptr) return E_INVALIDARG;
  LONG type = RIValue::kExecutionDefault;
  if (const HRESULT hr = instance->GetExecutionType(&type); FAILED(hr)) return hr;
  if (type == RIValue::kExecutionView || type == RIValue::kExecutionIncrementalRefresh) {
    return LinkViewReport(instance, kStatisticsViewReport);
  }
  if (type != RIValue::kExecutionCubeReport) return kUnsupportedExecutionType;

  LONG flags = 0;
  // Unreadable flags count as none, so the instance is handled as an ordinary cube report. The
  // other reads in this method end it on failure.
  if (FAILED(instance->GetReportFlags(&flags))) flags = 0;
  LONG status = 0;
  if (const HRESULT hr = instance->GetCubeStatusCode(&status); FAILED(hr)) return hr;
  LONG publishMode = 0;
  // The publish mode is needed only for status class 2. In the other classes it stays 0, which is
  // never tested: an ordinary report returns from the job-entry branch, and a document data set
  // skips the test.
  if (IsStatusClass2(status)) {
    if (const HRESULT hr = PublishModeOf(instance, &publishMode); FAILED(hr)) return hr;
  }

  const bool docDS = (flags & RIValue::kFlagDocumentDataSet) != 0;
  if (!docDS) {
    if (!IsStatusClass2(status)) {
      LONG holder = -1;
      const HRESULT hr = CreateEntryForJob(instance, &holder, false, false);
      // The holding job is reported only for the two executing codes. With other results `jobId`
      // keeps the caller's value, so it has no meaning unless the code is checked first.
      if ((hr == KPL_CUBE_EXECUTING || hr == KPL_CUBE_EXECUTING_CUBE) && jobId != nullptr) *jobId = holder;
      return hr;
    }
    // An ordinary report of status class 2 published directly has no cube to be matched with, so
    // it ends here. A document data set is matched whatever its publish mode.
    if (publishMode == kPublishModeDirect) return S_OK;
  }

  GUID definitionId{};
  GUID versionId{};
  if (const HRESULT hr = GetDefinitionIds(instance, &definitionId, &versionId); FAILED(hr)) return hr;
  const HRESULT matched = RequestRoad::FindMatchingCubeInst(*this, instance, definitionId, kStatisticsCubeReport);
  // For a document data set the adoption comes after a successful match, and its result replaces
  // the match's code.
  if (FAILED(matched) || !docDS) return matched;
  return AdoptSourceDefinition(instance);
}

// The view report id stands in for the definition id in the matching, so the look-up is made for
// the report the view names.
HRESULT CLYRCubeManager::LinkViewReport(ICLYRReportInstance* instance, LONG statisticsCode) {
  if (instance == nullptr) return E_INVALIDARG;
  GUID reportId{};
  if (const HRESULT hr = instance->GetViewReportId(&reportId); FAILED(hr)) return hr;
  return RequestRoad::FindMatchingCubeInst(*this, instance, reportId, statisticsCode);
}

// Links through the cube and version ids the instance already carries, without matching any keys.
// The steps are ordered: retrieve the cube, guard its use, link it, then copy state for a view. A
// failed state copy is returned with the link already made.
HRESULT CLYRCubeManager::LinkByInstanceId(ICLYRReportInstance* instance, LONG statisticsCode) {
  if (instance == nullptr) return E_INVALIDARG;
  LONG type = RIValue::kExecutionDefault;
  if (const HRESULT hr = instance->GetExecutionType(&type); FAILED(hr)) return hr;
  // An incremental refresh is answered as not found before its linked ids are read.
  if (type == RIValue::kExecutionIncrementalRefresh) return KPL_CUBEENTRY_NOT_FOUND;
  GUID cubeId{};
  GUID dataVersionId{};
  if (const HRESULT hr = instance->GetLinkedCubeInstanceId(&cubeId); FAILED(hr)) return hr;
  if (const HRESULT hr = instance->GetLinkedDataVersionId(&dataVersionId); FAILED(hr)) return hr;
  Trace("Cube Manager: Linking View RI %1 to cube instance %2 (version %3)", InstanceText(instance), cubeId,
        dataVersionId);

  // The kind only decides whether statistics are wanted from the retrieval. Each failure on the
  // way is passed over and leaves 0, so an unreadable definition does not stop the linking.
  LONG kind = 0;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  ZrCOM::ComPtr<ICLYRDefinitionKind> kindInfo;
  if (SUCCEEDED(instance->GetReportDefinition(definition.Receive())) && definition &&
      SUCCEEDED(definition.As(&kindInfo)) && kindInfo) {
    kindInfo->GetDefinitionKind(&kind);
  }
  ZrCOM::ComPtr<ICLYRReportInstance> cube;
  const HRESULT hr =
      GetCubeInst(cubeId, &dataVersionId, cube.Receive(), kind != kKindWithoutStatistics, 0, statisticsCode);
  if (FAILED(hr)) return hr;
  if (!cube) return E_UNEXPECTED;
  // The guard lives to the end of the method, so it spans both the linking and the state copy
  // below. It needs a non-null cube, hence its place after the test.
  ReportUseGuard use(cube.Get());
  if (const HRESULT linked = instance->LinkReportInstance(cube.Get()); FAILED(linked)) return linked;
  Trace("Cube Manager: View RI %1 has been linked to cube instance %2 (version %3)", InstanceText(instance), cubeId,
        dataVersionId);
  if (type == RIValue::kExecutionView) {
    if (const HRESULT copied = RI::UpdateState2(this, cube.Get(), instance); FAILED(copied)) return copied;
  }
  // Returns the retrieval's code, not a plain S_OK, so a success code with more to say reaches the
  // caller.
  return hr;
}

HRESULT CLYRCubeManager::GetCubeInstanceForSource(const GUID& cubeId, const GUID& dataVersionId,
                                                  ICLYRReportInstance** instance, LONG retrieveOptions) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  // A request acts with its session's rights: another user's personal cube
  // needs the privilege. A call outside any request's session is the host's own.
  const CallerSession caller = CallerSession::OfCallingThread();
  if (caller.HasSession()) {
    bool refused = false;
    GUID projectId{};
    {
      // The lock covers the project id, the pool look-up and the reading of the cube's owner.
      // `entry` is declared after `hold`, so it is destroyed first, while the lock is still held.
      ZrSynch::CriticalSection::SmartLock hold(GetObjectLock());
      projectId = projectId_;
      ZrBase::SmartPtrI<CubeInfo> entry;
      if (poolTable_) entry = ZrBase::AttachPtr(poolTable_->Find(cubeId));
      CLYRCubeInst* cube = entry ? entry->GetInstance() : nullptr;
      // A cube that is not in the pool is not refused here; GetCubeInst below gives the answer for
      // it.
      refused = cube != nullptr && IsPersonalCube(*cube) && !CallerMayAct(*cube, caller.UserId(), caller.Privileged());
    }
    // The error is raised after the block has released the lock, which is why the project id was
    // copied out.
    if (refused) return Raise(AUTHEN_E_USER_NO_PRIV, projectId);
  }
  // GetCubeInst takes the version by address, so it gets a local copy and the caller's const id
  // stays as it was.
  GUID version = dataVersionId;
  return GetCubeInst(cubeId, &version, instance, false, retrieveOptions, 0);
}

namespace RequestRoad {

HRESULT GetCubeInstance(CLYRCubeManager& manager, const GUID& cubeId, const GUID& dataVersionId,
                        ICLYRReportInstance** instance) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  GUID version = dataVersionId;
  return manager.GetCubeInst(cubeId, &version, instance, false, 0, 0);
}

HRESULT GetCubeInstance2(CLYRCubeManager& manager, const GUID& cubeId, const GUID& dataVersionId,
                         IUnknown* /*unused*/, ICLYRReportInstance** instance) {
  if (instance == nullptr) return E_POINTER;
  *instance = nullptr;
  GUID version = dataVersionId;
  const HRESULT hr = manager.GetCubeInst(cubeId, &version, instance, false, kRetrieveUnchecked, 0);
  // The failure is raised again with the same code, so callers can still tell the retrieval's
  // errors apart.
  if (FAILED(hr)) {
    Trace("CLYRCubeManager::GetCubeInstance2: GetCubeInst() failed.");
    return RaiseWithKey(hr, kPassedOnMessageKey);
  }
  return hr;
}

// Tries this manager first, in look-up-only mode, and then the other nodes. Only an exact S_OK
// ends the first step: S_FALSE and failures alike lead on to the remote search, and the job id
// received here is dropped.
HRESULT LookupCubeInstID(CLYRCubeManager& manager, ICLYRReportInstance* instance) {
  if (instance == nullptr) return E_INVALIDARG;
  LONG jobId = -1;
  if (manager.CreateEntryForJob(instance, &jobId, true, false) == S_OK) return S_OK;
  GUID definitionId{};
  CLYRReportCacheL2MapKey level2;
  CubeLKUPL1Key level1;
  if (const HRESULT hr = manager.BuildLookupKeys(instance, &definitionId, &level2, &level1); FAILED(hr)) return hr;
  GUID dataVersionId{};
  GUID cubeId{};
  ZrCOM::ComPtr<ICLYRReportInstance> unused;
  // The remote search is wanted for the cube's id alone, so the report instance pointer is only
  // there to fill the parameter.
  const HRESULT hr = manager.hFindRemoteCubeInst(kRemoteLookupOnly, definitionId, &level2, level1, &dataVersionId,
                                                 &cubeId, unused.Receive(), false);
  // The test is for S_OK and not SUCCEEDED, because S_FALSE would also pass the latter and an
  // all-zero `cubeId` could then be stored in the instance.
  if (hr == S_OK) {
    if (const HRESULT set = instance->SetCubeInstanceId(cubeId); FAILED(set)) return set;
  }
  return hr;
}

}  // namespace RequestRoad
