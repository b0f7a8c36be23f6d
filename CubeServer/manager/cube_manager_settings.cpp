// CLYRCubeManager: the project settings read at start-up, the cube quota rule
// and the run-time settings refresh.
#include <cstdint>
#include <limits>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/project_object.h"
#include "CubeServer/include/host/project_settings.h"
#include "CubeServer/include/host/server_configuration.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/cube_manager.h"

namespace {

// Reads the project's cube settings into the manager's fields at start-up and applies new values
// while the manager runs. At start-up a checked setting goes through a record that pairs its id
// with an acceptance test and two log texts, so a refused value leaves the field as it was and
// only a failed read stops the sequence. The run-time refresh takes its values from the server
// configuration instead, tests them inline and holds the manager lock throughout. Both routes
// share the MB to KB conversion and the quota rule.
ModuleGlobals& Globals() { return *ModuleGlobalsHolder::Get(); }

// A setting of MB, taken as an unsigned count, in KB.
int64_t MegabytesToKB(LONG megabytes) { return int64_t{static_cast<uint32_t>(megabytes)} * 1024; }

constexpr int32_t kLowestBucketExponent = 1;
constexpr int32_t kHighestBucketExponent = 9;

// A setting that a field takes only when it is accepted; rejected values are
// logged, and the value then in force is logged either way.
struct CheckedSetting {
  LONG id;
  bool (*accepted)(LONG value);
  // Takes the raw setting as %1, while the text below takes the field after conversion: a memory
  // limit of 512 is logged there as 524288.
  const char* invalid;
  const char* inForce;
};

bool Positive(LONG value) { return value > 0; }
// Lets zero and the other negative values through; MegabytesToKB then reads a negative as a large
// unsigned count. At start-up -1 keeps the limit already in the field, whereas RefreshSettings
// takes it as no limit.
bool NotMinusOne(LONG value) { return value != -1; }
bool PositiveOrMinusOne(LONG value) { return value > 0 || value == -1; }
bool BucketExponentInRange(LONG value) { return value >= kLowestBucketExponent && value <= kHighestBucketExponent; }

// Field is deduced from both the field and the converter, so the two types must match exactly. A
// refused value still returns S_OK; only a failing GetSetting is passed on, and then nothing is
// logged.
template <class Field>
HRESULT ReadCheckedSetting(ICLYRProjectSettings& settings, const CheckedSetting& setting, Field& field,
                           Field (*convert)(LONG)) {
  ZrLog::Router& info = Globals().CubeServerInfo();
  LONG value = 0;
  const HRESULT hr = settings.GetSetting(setting.id, &value);
  if (FAILED(hr)) return hr;
  if (setting.accepted(value)) {
    field = convert(value);
  } else {
    info.Log(setting.invalid, value);
  }
  info.Log(setting.inForce, field);
  return S_OK;
}

int32_t AsIs(LONG value) { return value; }

constexpr CheckedSetting kSwapFactorSetting{ProjectSetting::kSwapFactor, Positive,
                                            "Cube Manager: Cube swap factor of %1 is invalid.",
                                            "Cube Manager: Veyra sets cube swap factor to %1."};
constexpr CheckedSetting kMaxCubeCountSetting{ProjectSetting::kMaxCubeCount, Positive,
                                              "Cube Manager: Max cube count of %1 is invalid.",
                                              "Cube Manager: Veyra sets max cube count to %1."};
constexpr CheckedSetting kMaxCubeMemorySetting{ProjectSetting::kMaxCubeMemoryMB, NotMinusOne,
                                               "Cube Manager: Max cube memory usage of %1 is invalid.",
                                               "Cube Manager: Veyra sets max cube memory usage to %1."};
constexpr CheckedSetting kIndexCheckMinutesSetting{ProjectSetting::kIndexCheckMinutes, Positive,
                                                   "Cube Manager: Index check frequency of %1 mins is invalid.",
                                                   "Cube Manager: Veyra sets index check frequency to %1 mins."};
constexpr CheckedSetting kIndexCheckBoundSetting{
    ProjectSetting::kIndexCheckUpperBoundPercent, PositiveOrMinusOne,
    "Cube Manager: Index check upper bound of %1 percent is invalid.",
    "Cube Manager: Veyra sets index check upper bound to %1 percent."};
constexpr CheckedSetting kBucketExponentSetting{ProjectSetting::kBucketExponent, BucketExponentInRange,
                                                "Cube Manager: Cube cache table bucket count of %1 is invalid.",
                                                "Cube Manager: Veyra sets cube cache table bucket count to %1."};

}  // namespace

// Settings 36 to 55 in the order they are read; a failing read ends the
// initialisation.
HRESULT CLYRCubeManager::hReadStartupSettings(LONG& loadAtStart) {
  ICLYRProjectSettings& settings = *projectSettings_.Get();
  HRESULT hr = ReadCheckedSetting(settings, kSwapFactorSetting, swapFactor_, AsIs);
  // The local starts from the field's value, so the assignment back changes nothing when a read
  // fails or the count is refused.
  int32_t maxCubeCount = maxCubeCount_;
  if (SUCCEEDED(hr)) hr = ReadCheckedSetting(settings, kMaxCubeCountSetting, maxCubeCount, AsIs);
  maxCubeCount_ = maxCubeCount;
  if (SUCCEEDED(hr)) hr = ReadCheckedSetting(settings, kMaxCubeMemorySetting, maxCubeMemoryKB_, MegabytesToKB);
  if (FAILED(hr)) return hr;

  ZrCOM::Bstr directory;
  hr = settings.GetTextSetting(ProjectSetting::kCubeDirectory, directory.Receive());
  if (FAILED(hr)) return hr;
  if (directory.Length() > 0) cubeDirectory_ = directory.ToU16String();
  // Runs for a configured directory and for the one kept when the setting is empty, so both end up
  // with backslashes: D:/cubes/a becomes D:\cubes\a.
  ReplaceCharInPlace(u'/', u'\\', cubeDirectory_);

  LONG value = 0;
  if (FAILED(hr = settings.GetSetting(ProjectSetting::kOptionWord, &value))) return hr;
  optionWord_ = static_cast<uint32_t>(value);
  // Handed to the caller rather than kept in a field.
  if (FAILED(hr = settings.GetSetting(ProjectSetting::kLoadAtStart, &loadAtStart))) return hr;
  if (FAILED(hr = settings.GetSetting(ProjectSetting::kNodeLoadingOption, &value))) return hr;
  nodeLoadingOption_ = static_cast<uint32_t>(value);
  if (FAILED(hr = settings.GetSetting(ProjectSetting::kCubeQuotaMB, &value))) return hr;
  hSetCubeQuota(value);

  hr = ReadCheckedSetting(settings, kIndexCheckMinutesSetting, indexCheckMinutes_, AsIs);
  if (SUCCEEDED(hr)) hr = ReadCheckedSetting(settings, kIndexCheckBoundSetting, indexCheckUpperBound_, AsIs);
  return hr;
}

HRESULT CLYRCubeManager::hReadBucketExponent() {
  return ReadCheckedSetting(*projectSettings_.Get(), kBucketExponentSetting, bucketExponent_, AsIs);
}

// Unlike the checked settings, an invalid quota does not keep the earlier one: 0 or anything below
// -1 puts the default in force.
void CLYRCubeManager::hSetCubeQuota(LONG megabytes) {
  ZrLog::Router& info = Globals().CubeServerInfo();
  if (megabytes >= 1) {
    // Widened before the multiplication, since 2097152 MB times 1024 is already past the 32-bit
    // signed range.
    cubeQuotaKB_ = int64_t{megabytes} * 1024;
  } else if (megabytes == -1) {
    // Stored as a marker and not scaled to KB, so code that reads the quota must test for -1
    // before comparing sizes.
    cubeQuotaKB_ = -1;
  } else {
    info.Log("Cube Manager: Cube quota of %1 is invalid.", megabytes);
    cubeQuotaKB_ = CubeManagerDefault::kCubeQuotaKB;
  }
  info.Log("Cube Manager: Veyra sets cube quota to %1.", cubeQuotaKB_);
}

// The server configuration's values by id, each written back into the
// project settings and applied. The count and the memory limit may only be
// raised here; -1 lifts the memory limit. Values applied before a failing
// read or write stay.
HRESULT CLYRCubeManager::RefreshSettings(IUnknown* /*first*/, ICLYRServerConfiguration* configuration) {
  ZrCOM::ObjectLockGuard hold(*this);
  if (!initialised_) return KPL_CUBEMANANGER_NOT_INITIALIZED;
  if (configuration == nullptr) return E_INVALIDARG;
  if (!objectSource_) return E_UNEXPECTED;

  ZrCOM::ComPtr<ICLYRProjectObject> project;
  HRESULT hr = objectSource_->GetProjectObject(project.Receive());
  if (FAILED(hr)) return hr;
  if (!project) return E_UNEXPECTED;
  ZrCOM::ComPtr<ICLYRProjectSettings> settings;
  hr = project->GetSettings(settings.Receive());
  if (FAILED(hr)) return hr;
  if (!settings) return E_UNEXPECTED;

  ZrLog::Router& refusals = Globals().ComError();
  LONG value = 0;
  auto read = [&](LONG id) { return configuration->GetValue(id, &value); };

  if (FAILED(hr = read(ServerValue::kMaxCubeCount))) return hr;
  if (value > 0 && FAILED(hr = settings->PutSetting(ProjectSetting::kMaxCubeCount, value))) return hr;
  if (value < maxCubeCount_) {
    refusals.Log("LyrServerProjectMaxCubeCount cannot be decreased at runtime.");
  } else {
    maxCubeCount_ = value;
  }

  if (FAILED(hr = read(ServerValue::kMaxCubeMemoryMB))) return hr;
  if (value > 0 && FAILED(hr = settings->PutSetting(ProjectSetting::kMaxCubeMemoryMB, value))) return hr;
  if (value == -1) {
    maxCubeMemoryKB_ = std::numeric_limits<int64_t>::max();
  } else if (int64_t{static_cast<uint32_t>(value)} < maxCubeMemoryKB_ / 1024) {
    refusals.Log("LyrServerProjectCubeMaxMemoryConsumption cannot be decreased at runtime.");
  } else {
    maxCubeMemoryKB_ = MegabytesToKB(value);
  }

  if (FAILED(hr = read(ServerValue::kOptionWord))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kOptionWord, value))) return hr;
  {
    const ZrSynch::ReadGate::Change change(roadGate_);  // views read the word through the gate
    optionWord_ = static_cast<uint32_t>(value);
  }

  if (FAILED(hr = read(ServerValue::kPromptDetailsOption))) return hr;
  promptDetailsOption_ = static_cast<uint32_t>(value);

  if (FAILED(hr = read(ServerValue::kSwapFactor))) return hr;
  if (value > 0) swapFactor_ = value;

  if (FAILED(hr = read(ServerValue::kLoadAtStart))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kLoadAtStart, value))) return hr;

  if (FAILED(hr = read(ServerValue::kNodeLoadingOption))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kNodeLoadingOption, value))) return hr;
  nodeLoadingOption_ = static_cast<uint32_t>(value);

  if (FAILED(hr = read(ServerValue::kIndexCheckMinutes))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kIndexCheckMinutes, value))) return hr;
  if (value > 0) indexCheckMinutes_ = value;

  if (FAILED(hr = read(ServerValue::kIndexCheckUpperBoundPercent))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kIndexCheckUpperBoundPercent, value))) return hr;
  if (value > 0) indexCheckUpperBound_ = value;

  if (FAILED(hr = read(ServerValue::kCubeQuotaMB))) return hr;
  if (FAILED(hr = settings->PutSetting(ProjectSetting::kCubeQuotaMB, value))) return hr;
  hSetCubeQuota(value);
  return RefreshUserCubeQuotas();
}
