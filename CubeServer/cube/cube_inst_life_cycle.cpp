// A cube's life cycle apart from loading: set-up for a job or as a foreign
// copy, claiming and releasing it for a publishing job, reset, activation,
// the metadata check, sizes and remote updates.
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_locale_names.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_data.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/host/user_session.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/component/module_statics.h"
#include "platform/com/task_memory.h"
#include "platform/com/variant.h"
#include "platform/perfmon/performance_monitor.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// A variant of any other type, an empty one for instance, becomes kNoDate, so its date member is
// read only when it holds one.
ZrDataType::DateTime DateOf(const VARIANT& value) {
  return value.vt == VT_DATE ? ZrDataType::DateTime(value.date) : kNoDate;
}

std::u16string TextOf(BSTR text) { return std::u16string(ZrCOM::BstrView(text)); }

// Copies the fields of another node's cube info through its interfaces;
// the first failing getter ends the copy with its code.
HRESULT CopyRemoteFields(ICLYRCubeInfo* remote, CubeInfoRecord& r) {
  LONG number = 0;
  HRESULT hr = S_OK;
  // Keeps the first failure and answers false from then on, so fields assigned behind an if keep
  // their former value. The argument is evaluated before the lambda runs, so later getters are
  // still called, and those that write straight into r can still change it.
  auto step = [&hr](HRESULT result) {
    if (SUCCEEDED(hr) && FAILED(result)) hr = result;
    return SUCCEEDED(hr);
  };
  step(remote->GetID(&r.cubeInstanceId));
  step(remote->GetDataVersionID(&r.dataVersionId));
  if (step(remote->get_JobID(&number))) r.lastUpdateJobId = number;
  step(remote->GetDefinitionID(&r.definitionId));
  step(remote->GetDefinitionVersionID(&r.definitionVersionId));
  if (step(remote->get_Status(&number))) {
    // The dirty and loaded bits describe the other node's file and memory, so they are dropped
    // here; the other bits are taken over and the record is marked foreign.
    r.status = (static_cast<uint32_t>(number) & ~(Status::kInfoFileDirty | Status::kLoaded)) | Status::kForeign;
  }
  if (step(remote->get_TotalHitCount(&number))) r.totalHitCount = number;
  ZrCOM::Variant time;
  if (step(remote->get_CreationTime(time.Receive()))) r.creationTime = DateOf(time.Get());
  if (step(remote->get_UpdateTime(time.Receive()))) r.updateTime = DateOf(time.Get());
  if (step(remote->get_LastHitTime(time.Receive()))) r.lastHitTime = DateOf(time.Get());
  ZrCOM::Bstr text;
  if (step(remote->get_Name(text.Receive()))) r.name = TextOf(text.Get());
  if (step(remote->get_PromptAnswers(text.Receive()))) r.promptDetails = std::move(text);
  if (step(remote->get_OwnerName(text.Receive()))) r.ownerName = std::move(text);
  step(remote->GetOwnerID(&r.ownerId));
  if (step(remote->get_ServerName(text.Receive()))) r.serverName = TextOf(text.Get());
  if (step(remote->get_PersistedSize(&number))) {
    r.persistedSizeKB = number;
    r.sizeKB = number;
  }
  LONG count = 0;
  LONG* locales = nullptr;
  if (step(remote->GetLocales(&count, &locales))) {
    r.localeIds.clear();
    for (LONG i = 0; i < count; ++i) r.localeIds.insert(locales[i]);
  }
  // Freed outside the if: after an earlier failure step answers false even when this getter
  // succeeded and allocated the array. CoTaskMemFree accepts null, so a getter that gave nothing
  // needs no test.
  CoTaskMemFree(locales);
  GUID* connections = nullptr;
  GUID* logins = nullptr;
  if (step(remote->GetDBConnectionIDs(&count, &connections, &logins))) {
    ZrCOMShared::DBConnectionPairSet pairs;
    for (LONG i = 0; i < count; ++i) pairs.emplace(connections[i], logins[i]);
    r.user.set_DBConnectionID(std::move(pairs));
  }
  CoTaskMemFree(connections);
  CoTaskMemFree(logins);
  step(remote->GetRelatedObjectID(&r.relatedObjectId));
  ZrCOM::ComPtr<ICLYRQueryStatistics> statistics;
  if (step(remote->GetQueryStatistics(statistics.Receive()))) r.queryStatistics = statistics;
  step(remote->GetCount1(&r.count1));
  step(remote->GetCount2(&r.count2));
  return hr;
}

}  // namespace

HRESULT CLYRCubeInst::InitForJob(const GUID& cubeId, ICLYRReportInstance* reportInstance,
                                 const std::set<int32_t>& localeIds, const ZrCOMShared::CacheUserStruct& user,
                                 LONG locale) {
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  r.creationTime = ZrDataType::DateTime::NowUTC();
  r.cubeInstanceId = cubeId;
  // Assigned, not added, so earlier status bits are lost. The kDefinitionFlag100 bit must
  // therefore be added after this line.
  r.status = Status::kBeingPublished;
  r.localeIds = localeIds;
  r.user = user;
  if (reportInstance != nullptr) {
    // Each value is taken when the host gives it; the set-up goes on without.
    GetCubeReportName(reportInstance, r.name, locale);
    GetDefinitionIds(reportInstance, &r.definitionId, &r.definitionVersionId);
    LONG jobId = 0;
    if (SUCCEEDED(reportInstance->GetJobId(&jobId))) r.lastUpdateJobId = jobId;
    ZrCOM::ComPtr<IUnknown> session;
    ZrCOM::ComPtr<ICLYRUserSession> userSession;
    if (SUCCEEDED(reportInstance->GetUserSession(session.Receive())) && session &&
        SUCCEEDED(session.As(&userSession)) && userSession) {
      ZrCOM::Bstr ownerName;
      if (SUCCEEDED(userSession->GetOwnerName(ownerName.Receive()))) r.ownerName = std::move(ownerName);
      userSession->GetUserId(&r.ownerId);
    }
    if (ReportInstanceDefinitionHasFlag100(reportInstance)) r.status |= Status::kDefinitionFlag100;
  }
  RefreshObjectLocation();
  return S_OK;
}

HRESULT CLYRCubeInst::InitFromCubeInfo(const GUID& cubeId, const std::u16string& folder, ICLYRCubeInfo* remote) {
  // The other cube info is read before this one's lock is taken: its getters
  // take its own lock.
  CubeInfoRecord copied = GetRecord();
  // These two values stand when remote is null. Otherwise CopyRemoteFields may replace the id with
  // the one remote reports, and the status with remote's own bits plus kForeign.
  copied.cubeInstanceId = cubeId;
  copied.status = Status::kForeign;
  // The result is not used: a copy cut short by a failing getter is still installed, with the
  // remaining fields holding what the record had before.
  if (remote != nullptr) CopyRemoteFields(remote, copied);
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  r = std::move(copied);
  foreign_ = true;
  cubeFolder_ = folder;
  // Built from the record's id, not from cubeId, so the path agrees with the id that was finally
  // installed.
  r.cubeFilePath = GetCubeFileName(folder, r.cubeInstanceId);
  r.status &= ~Status::kLoaded;
  RefreshObjectLocation();
  return S_OK;
}

// Claims the cube for a job. With last job 7, a claim by job 9 stores 7 in previousJobId_ and 9 in
// lastUpdateJobId. Job 9 may claim again and gets S_OK with nothing changed; job 12 is refused
// with KPL_CUBE_EXECUTING and finds 9 in currentJobId.
HRESULT CLYRCubeInst::MarkProcessing(LONG jobId, LONG* currentJobId, LONG* sizeKB) {
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  // Written before the claim is decided, so a refused caller gets the size too.
  if (sizeKB != nullptr) *sizeKB = (r.status & Status::kLoaded) != 0 ? r.sizeKB : 0;
  if ((r.status & Status::kBeingPublished) != 0) {
    if (jobId == r.lastUpdateJobId) return S_OK;
    if (currentJobId != nullptr) *currentJobId = r.lastUpdateJobId;
    return CubeInstLog::Raise(KPL_CUBE_EXECUTING, r.cubeInstanceId, r.lastUpdateJobId);
  }
  r.status |= Status::kBeingPublished;
  // Must be saved before the next line overwrites it, since CancelProcessing puts it back.
  previousJobId_ = r.lastUpdateJobId;
  r.lastUpdateJobId = jobId;
  return S_OK;
}

// Undoes a MarkProcessing claim. It does not test whether one is held: previousJobId_ is written
// back in any case, so call it only after a successful claim.
HRESULT CLYRCubeInst::CancelProcessing() {
  Guard guard(GetObjectLock());
  publishing_.Set(nullptr, this);
  Record().status &= ~Status::kBeingPublished;
  Record().lastUpdateJobId = previousJobId_;
  return S_OK;
}

HRESULT CLYRCubeInst::Reset(LONG* sizeKB) {
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  // Kept because the status is masked below, while the return value depends on the bits as they
  // were on entry.
  const uint32_t old = r.status;
  // Callers give back what this returns, so an unloaded cube answers 0.
  if (sizeKB != nullptr) *sizeKB = (old & Status::kLoaded) != 0 ? r.sizeKB : 0;
  ReleaseReportInstances();
  // A foreign copy leaves the stored objects alone; only a cube of this node deletes them.
  if (!foreign_) objectStore_->DeleteObjects();
  r.status &= Status::kKeptByReset;
  // S_FALSE tells the caller that, of the bits in kGateMask, kBeingPublished alone was set before
  // the reset.
  return (old & Status::kGateMask) == Status::kBeingPublished ? S_FALSE : S_OK;
}

HRESULT CLYRCubeInst::ResetDeleted(LONG* sizeKB) {
  {
    // Marked first, so a load that finishes during the reset installs nothing.
    Guard guard(GetObjectLock());
    deleted_ = true;
  }
  return Reset(sizeKB);
}

HRESULT CLYRCubeInst::Activate() {
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  // Tested before the publishing bit, so a cube that is already active answers S_OK even while a
  // job publishes it.
  if ((r.status & Status::kActive) != 0) return S_OK;
  if ((r.status & Status::kBeingPublished) != 0) {
    CubeInstLog::Trace("Cube with Id %1 is being published. Unable to activate cube.", r.cubeInstanceId);
    return S_FALSE;
  }
  r.status |= Status::kActive;
  if (!foreign_) r.status |= Status::kInfoFileDirty;
  CubeInstLog::Trace("Cube with Id %1 is activated.", r.cubeInstanceId);
  return S_OK;
}

HRESULT CLYRCubeInst::Deactivate(LONG* freedKB, LONG keyType, std::string_view key) {
  if (freedKB != nullptr) *freedKB = 0;
  GUID cubeId{};
  {
    Guard guard(GetObjectLock());
    const CubeInfoRecord& r = Record();
    // Copied out because the traces below run after this lock is released.
    cubeId = r.cubeInstanceId;
    if ((r.status & Status::kActive) == 0) {
      CubeInstLog::Trace("Cube with Id %1 is already deactivated.", cubeId);
      return S_FALSE;
    }
    if ((r.status & Status::kBeingPublished) != 0) return CubeInstLog::Raise(KPL_CUBE_EXECUTING, cubeId);
  }
  // Called without the lock held by this method. The active bit is cleared only after S_OK, so any
  // other answer, S_FALSE included, leaves the cube active.
  if (const HRESULT hr = Unload(freedKB, keyType, key); hr != S_OK) {
    CubeInstLog::Trace("Unable to unload cube with Id %1. Keep active status.", cubeId);
    return hr;
  }
  Guard guard(GetObjectLock());
  Record().status &= ~Status::kActive;
  if (!foreign_) Record().status |= Status::kInfoFileDirty;
  CubeInstLog::Trace("Cube with Id %1 is deactivated.", cubeId);
  return S_OK;
}

// Checks that the cube's definition still exists. S_FALSE means a job is publishing the cube and
// nothing was checked; S_OK also covers cases that allow no verdict. Callers pass the result to
// DefinitionIsGone to tell a missing definition from other failures.
HRESULT CLYRCubeInst::CheckWithMD(ICLYRObjectSource* objectSource) {
  if (objectSource == nullptr) return E_INVALIDARG;
  GUID cubeId{};
  GUID definitionId{};
  GUID versionId{};
  {
    Guard guard(GetObjectLock());
    const CubeInfoRecord& r = Record();
    if ((r.status & Status::kBeingPublished) != 0) return S_FALSE;
    // The ids are copied so that the host calls below run without the cube's lock.
    cubeId = r.cubeInstanceId;
    definitionId = r.definitionId;
    versionId = r.definitionVersionId;
  }
  ZrCOM::ComPtr<IUnknown> object;
  const HRESULT loaded =
      objectSource->LoadObject(definitionId, ObjectType::kReportDefinition, 1, nullptr, 0, 0, object.Receive());
  // A lost connection says nothing about the definition, so it must not look like a failed check
  // that could cost the cube.
  if (loaded == kObjectSourceNoConnection) {
    CubeInstLog::Error("No connectivity to MD. Unable to check cube (ID = %1) with MD.", cubeId);
    return S_OK;
  }
  if (loaded != S_OK) return loaded;
  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (!object || FAILED(object.As(&definition)) || !definition) return S_OK;
  LONG state = 0;
  if (const HRESULT hr = definition->GetState(&state); FAILED(hr)) return hr;
  if (state == DefinitionValue::kStateInvalid) return CubeDefinition::kDefinitionGone;
  // Fills in a version id only when the record has none. A differing id is neither replaced nor
  // reported here, and failing to read the current one does not fail the check.
  if (versionId == GUID_NULL) {
    GUID current{};
    if (SUCCEEDED(CubeDefinition::GetVersionId(definition.Get(), &current)) && current != GUID_NULL) {
      SetField(&CubeInfoRecord::definitionVersionId, current);
    }
  }
  return S_OK;
}

HRESULT CLYRCubeInst::ChangeStatus(uint32_t set, uint32_t clear) {
  Guard guard(GetObjectLock());
  // Bits are set first and cleared second, so a bit in both masks ends cleared: status 0101 with
  // set 0010 and clear 0011 gives 0100.
  Record().status = (Record().status | set) & ~clear;
  return S_OK;
}

HRESULT CLYRCubeInst::GetLocaleNames(std::u16string& names, LONG displayLocale) {
  Guard guard(GetObjectLock());
  names.clear();
  for (const int32_t locale : Record().localeIds) {
    if (!names.empty()) names += u", ";
    names += CubeLocaleNames::GetLocaleString(locale, displayLocale);
  }
  // An empty set stands for every locale, not for none.
  if (Record().localeIds.empty()) names = u"All";
  return S_OK;
}

// Measures the data in memory, trims index memory when it exceeds a bound, and reports the
// difference from the recorded size. A percent of -1 means no bound. The steady flag tells the
// caller that a further check would find nothing to do for now.
HRESULT CLYRCubeInst::CheckIndexSize(LONG percent, LONG* deltaKB, bool apply, double factor, bool* steady) {
  if (deltaKB != nullptr) *deltaKB = 0;
  if (steady != nullptr) *steady = false;
  Guard guard(GetObjectLock());
  ZrCOM::ComPtr<ICLYRReportInstance> reportInstance;
  if (const HRESULT hr = GetReportInstance(reportInstance.Receive()); hr != S_OK) {
    // No data and none on the way: nothing to find until data are installed.
    if (steady != nullptr && (hr == S_FALSE || hr == KPL_CUBEENTRY_NOT_FOUND)) {
      *steady = (Record().status & (Status::kLoading | Status::kUnloadingOrPersisting)) == 0;
    }
    return hr;
  }
  // Gives back the use the hand-out counted; the reference above outlives it.
  ReportUseGuard use(reportInstance.Get());

  LONGLONG bytes = 0;
  if (const HRESULT hr = reportInstance->GetDataByteCount(&bytes); FAILED(hr)) return hr;
  // Shifting by 10 turns bytes into whole KB, rounded down: 1535 bytes count as 1 KB.
  uint64_t currentKB = static_cast<uint64_t>(bytes < 0 ? 0 : bytes) >> 10;
  CubeInfoRecord& r = Record();
  bool withinBound = true;
  if (percent != -1) {
    // The persisted size comes from a file: a negative one counts as 0.
    const double persisted = r.persistedSizeKB < 0 ? 0.0 : static_cast<double>(r.persistedSizeKB);
    // The bound is the persisted size plus a scaled percentage. With percent 50, factor 0.5 and
    // 1000 KB persisted it is (0.25 + 1) * 1000 = 1250 KB.
    const double allowedValue = (static_cast<double>(percent) * factor / 100.0 + 1.0) * persisted;
    // Converting a negative double to an unsigned type is undefined, so a strongly negative
    // percent is turned into 0 first.
    const uint64_t allowedKB = allowedValue <= 0.0 ? 0 : static_cast<uint64_t>(allowedValue);
    if (currentKB > allowedKB) {
      ZrCOM::ComPtr<ICLYRReportData> data;
      if (const HRESULT hr = reportInstance->GetReportData(data.Receive()); FAILED(hr)) return hr;
      if (!data) return S_OK;
      const uint64_t currentBytes = static_cast<uint64_t>(bytes);
      const uint64_t keepBytes = allowedKB * 1024;
      LONGLONG freed = 0;
      // The difference cannot wrap: currentKB is above allowedKB, so the byte count is above
      // keepBytes. At 1500 KB with 1250 allowed, 256000 bytes are asked for.
      if (const HRESULT hr = data->FreeIndexMemory(static_cast<LONGLONG>(currentBytes - keepBytes), &freed);
          FAILED(hr)) {
        return hr;
      }
      const uint64_t freedKB = static_cast<uint64_t>(freed < 0 ? 0 : freed) >> 10;
      // Floored at 0, because an unsigned subtraction would wrap if more was freed than had been
      // counted.
      currentKB = freedKB > currentKB ? 0 : currentKB - freedKB;
    }
    // Tested again, since the host may free less than it was asked to.
    withinBound = currentKB <= allowedKB;
  }
  // Signed on purpose: a recorded 1400 KB against 1250 KB now gives -150.
  const int64_t delta = static_cast<int64_t>(currentKB) - r.sizeKB;
  if (deltaKB != nullptr) *deltaKB = static_cast<LONG>(delta);
  // Only shrinking is recorded. Growth is reported through deltaKB but leaves sizeKB as it was,
  // even with apply set.
  if (apply && delta < 0) r.sizeKB = static_cast<int32_t>(currentKB);
  if (steady != nullptr && delta == 0 && withinBound) {
    // Only this call's use is counted: no reader is growing the data now.
    LONG users = 0;
    *steady = SUCCEEDED(reportInstance->GetCounter(ReportInstanceValue::kCounterDataUsers, &users)) && users == 1;
  }
  return S_OK;
}

HRESULT CLYRCubeInst::ApplyRemoteUpdate(ICLYRCubeInfo* remote, LONG* freedKB) {
  if (freedKB != nullptr) *freedKB = 0;
  if (remote == nullptr) return E_POINTER;
  GUID versionId{};
  // Read before this cube's lock is taken, because the getters of the other cube info take its own
  // lock. A failure here leaves this cube untouched.
  if (const HRESULT hr = remote->GetDefinitionVersionID(&versionId); FAILED(hr)) return hr;
  Guard guard(GetObjectLock());
  CubeInfoRecord& r = Record();
  r.definitionVersionId = versionId;
  // The data are dropped and the performance counter lowered only while the loaded bit is set, so
  // a repeated update cannot count the same cube out twice. The new version id is stored in either
  // case.
  if ((r.status & Status::kLoaded) != 0) {
    loaded_.Set(nullptr, this);
    r.status &= ~Status::kLoaded;
    if (freedKB != nullptr) *freedKB = r.sizeKB;
    ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubesInMemory, -1);
  }
  return S_OK;
}

HRESULT CLYRCubeInst::AddSize(LONG deltaKB) {
  if (deltaKB == 0) return S_OK;
  Guard guard(GetObjectLock());
  // An unloaded cube counts as size 0 in Reset and MarkProcessing, so a change has nothing to
  // apply to; S_FALSE tells the caller that it was not recorded.
  if ((Record().status & Status::kLoaded) == 0) return S_FALSE;
  Record().sizeKB += deltaKB;
  return S_OK;
}
