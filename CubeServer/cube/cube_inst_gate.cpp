// The reader gate: whether a reader may use the cube now, in this order:
// a job publishing without data ready gives KPL_CUBE_EXECUTING, an inactive
// cube KPL_CUBE_OFFLINE. The codes are returned, not raised (the callers
// raise them).
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_inst_definition.h"
#include "CubeServer/cube/cube_inst_log.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/host/report_instance.h"
#include "CubeServer/include/status_codes.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

// Takes no lock itself; the readers in this file call it with the object lock held, so the answer
// still holds while they act on it. The first test wants kBeingPublished alone among the bits of
// kGateMask, so a publishing cube with another of those bits set goes on to the active test.
HRESULT CLYRCubeInst::GateCode() const {
  const uint32_t status = Record().status;
  if ((status & Status::kGateMask) == Status::kBeingPublished) return KPL_CUBE_EXECUTING;
  if ((status & Status::kActive) == 0) return KPL_CUBE_OFFLINE;
  return S_OK;
}

// The gate test and the counting share one lock, so a refused reader leaves no hit behind. Load
// sets hitCount back to 0 for each newly installed instance, while totalHitCount runs on.
HRESULT CLYRCubeInst::RecordHit() {
  Guard guard(GetObjectLock());
  if (const HRESULT hr = GateCode(); hr != S_OK) return hr;
  CubeInfoRecord& r = Record();
  ++r.hitCount;
  ++r.totalHitCount;
  r.lastHitTime = ZrDataType::DateTime::NowUTC();
  if (!foreign_) r.status |= Status::kInfoFileDirty;
  return S_OK;
}

// S_FALSE means the cube is open to readers but not in memory, and the caller has to load it.
// CheckIndexSize calls this with the object lock already held, so that lock must admit its own
// thread again.
HRESULT CLYRCubeInst::GetReportInstance(ICLYRReportInstance** reportInstance) {
  if (reportInstance == nullptr) return E_POINTER;
  *reportInstance = nullptr;
  Guard guard(GetObjectLock());
  if (const HRESULT hr = GateCode(); hr != S_OK) return hr;
  if ((Record().status & Status::kLoaded) == 0) return S_FALSE;
  return HandOutLoaded(reportInstance);
}

// Hands out the loaded instance, or unloads it and answers S_FALSE when it has to be read again.
// S_FALSE also stands for a cube that was not loaded, so the caller's next step is a load in both
// cases.
HRESULT CLYRCubeInst::RetrieveReportInstance(ICLYRObjectSource* objectSource, LONG keyType, std::string_view key,
                                             bool multiSourceDefault, ICLYRReportInstance** reportInstance,
                                             LONG* freedKB) {
  if (reportInstance != nullptr) *reportInstance = nullptr;
  if (freedKB != nullptr) *freedKB = 0;
  if (objectSource == nullptr || reportInstance == nullptr) return E_POINTER;

  Guard guard(GetObjectLock());
  if (const HRESULT hr = GateCode(); hr != S_OK) return hr;
  CubeInfoRecord& r = Record();
  if ((r.status & Status::kLoaded) == 0) return S_FALSE;
  ZrCOM::ComPtr<ICLYRReportInstance> loaded = loaded_.GetRef();
  if (!loaded) return KPL_CUBEENTRY_NOT_FOUND;

  ZrCOM::ComPtr<ICLYRReportDefinition> definition;
  if (FAILED(loaded->GetReportDefinition(definition.Receive())) || !definition) {
    CubeInstLog::Trace("Unable to obtain report definition. Cube with ID %1 may not be updated", r.cubeInstanceId);
    return HandOutLoaded(reportInstance);
  }
  if (CubeDefinition::IsMultiSourceCube(definition.Get())) {
    r.status |= Status::kMultiSource;
    return HandOutLoaded(reportInstance);
  }

  // The tuning value read through the object source: -1 not set; a failed
  // read leaves 0.
  LONG sourceValue = 0;
  LONG definitionValue = 0;
  if (FAILED(CheckCubeUpgradeTuningProperty(objectSource, definition.Get(), r.definitionId, &sourceValue,
                                            &definitionValue))) {
    sourceValue = 0;
  }

  bool reload = false;
  // Cubes with this flag are decided by the system version and, when kCheckDefinitionVersion is
  // set, also by the stored definition still having the recorded version id. The tuning value does
  // not count for them.
  if ((r.status & Status::kDefinitionFlag100) != 0) {
    if (const HRESULT hr = CubeDefinition::IsSystemVersion40(loaded.Get(), &reload); FAILED(hr)) return hr;
    if (reload && (r.status & Status::kCheckDefinitionVersion) != 0) {
      ZrCOM::ComPtr<ICLYRReportDefinition> stored;
      if (const HRESULT hr = CubeDefinition::LoadDefinition(objectSource, r.definitionId, 0, stored); FAILED(hr)) {
        return hr;
      }
      GUID versionId{};
      if (const HRESULT hr = CubeDefinition::GetVersionId(stored.Get(), &versionId); FAILED(hr)) return hr;
      reload = versionId == r.definitionVersionId;
    }
  } else {
    // A tuning value of 1 reloads, -1 leaves the choice to multiSourceDefault, and any other
    // value, such as the 0 after a failed read, keeps the loaded data.
    reload = (r.status & Status::kMultiSource) == 0 &&
             (sourceValue == kTuningSettingNotSet ? multiSourceDefault : sourceValue == 1);
  }
  if (!reload) return HandOutLoaded(reportInstance);

  // The next page-in loads the cube again and converts it on the way.
  guard.Release();
  LONG freed = 0;
  Unload(&freed, keyType, key);
  if (freedKB != nullptr) *freedKB = freed;
  return S_FALSE;
}
