// CLYRCubeInst::Publish and CLYRCubeInst::InitDuplicate: a cube takes the
// data of an executed report instance.
#include "CubeServer/cube/cube_publish.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "CubeServer/cube/cube_file_names.h"
#include "CubeServer/cube/cube_inst.h"
#include "CubeServer/cube/cube_publish_read.h"
#include "CubeServer/cube/report_definition_utils.h"
#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "CubeServer/include/host/report_instance.h"
#include "platform/base/computer_name.h"
#include "platform/base/message.h"
#include "platform/perfmon/performance_monitor.h"

using ZrCOMShared::CubeInfoRecord;
using Guard = ZrSynch::CriticalSection::SmartLock;
namespace Status = CubeInstStatus;

namespace {

// What publishing sets in every cube it publishes: active, both files to be
// rewritten, loaded, data ready.
constexpr uint32_t kPublishedStatus =
    Status::kActive | Status::kInfoFileDirty | Status::kCubeFileDirty | Status::kLoaded | Status::kDataReady;  // 0x7A
// A duplicate for an export counts as loaded, with the definition flag.
constexpr uint32_t kDuplicateStatus = kPublishedStatus | Status::kDefinitionFlag100;  // 0x47A

// Bytes to the KB the record keeps; a count the host gives outside what the
// record can hold is held at its bounds.
int32_t SizeInKB(int64_t bytes) {
  const int64_t kb = std::max<int64_t>(bytes, 0) >> 10;
  return static_cast<int32_t>(std::min<int64_t>(kb, std::numeric_limits<int32_t>::max()));
}

// The job's staged object files, which only it could use. The pooled cube's
// current object folder stays.
void DeleteStagedObjects(const std::u16string& cubeFolder, const GUID& cubeId) {
  const std::u16string staged = GetCubeObjectFolder(cubeFolder, cubeId, true);
  try {
    if (ZrFileSystem::IsDirectory(staged)) ZrFileSystem::DeleteDirectoryTree(staged, nullptr);
  } catch (const ZrBase::Message&) {
    // A folder that cannot go now is replaced by the next publish.
  }
}

}  // namespace

HRESULT CLYRCubeInst::Publish(ICLYRReportInstance* reportInstance, const std::u16string& cubeFolder, LONG keyType,
                              std::string_view key, bool keepInMemory, LONG options, ICLYRObjectSource* objectSource,
                              LONG nameLocale, bool multiSourceDefault) {
  if (reportInstance == nullptr) return E_INVALIDARG;
  LONG publishFlags = 0;
  if (const HRESULT hr = reportInstance->GetPublishFlags(&publishFlags); FAILED(hr)) return hr;
  if ((publishFlags & CubePublish::kPublishFlagSaveDefinition) != 0) {
    if (const HRESULT hr = CubePublish::PersistCubeDefinition(reportInstance); FAILED(hr)) return hr;
  }

  CubePublish::PublishRequest request;
  request.reportInstance = reportInstance;
  request.objectSource = objectSource;
  request.options = options;
  request.nameLocale = nameLocale;
  request.multiSourceDefault = multiSourceDefault;
  {
    Guard guard(GetObjectLock());
    request.oldStatus = Record().status;
    request.cubeId = Record().cubeInstanceId;
  }
  // Every host read comes first: until the cube changes below, a failure
  // leaves it as it was.
  CubePublish::ExecutedReport report;
  if (const HRESULT hr = CubePublish::ReadExecutedReport(request, report); hr != S_OK) return hr;
  GUID dataVersionId{};
  if (const HRESULT hr = CoCreateGuid(&dataVersionId); FAILED(hr)) return hr;
  CComObject<CLYRCubeInst>* created = nullptr;
  if (FAILED(Create(&created)) || created == nullptr) return E_OUTOFMEMORY;
  // The previous fields, in case the cube cannot be unloaded below.
  const ZrCOM::ComPtr<CLYRCubeInst> backup = ZrCOM::ComPtr<CLYRCubeInst>::Attach(created);
  const std::u16string serverName = ZrBase::GetComputerName();

  {
    Guard guard(GetObjectLock());
    backup->CopyFrom(*this);
    backup->GetObjectStore().CloseStore();
    backup->loaded_.MoveFrom(loaded_, backup.Get());
    backup->noPersist_ = noPersist_;
    CubeInfoRecord& r = Record();
    CubeInfoRecord& saved = backup->Record();
    saved.ownerId = r.ownerId;
    saved.count1 = r.count1;
    saved.count2 = r.count2;
    saved.definitionFlag = r.definitionFlag;

    noPersist_ = (report.executionFlags & ReportInstanceValue::kFlagNotPersisted) != 0;
    r.dataVersionId = dataVersionId;
    r.lastUpdateJobId = report.jobId;
    loaded_.Set(reportInstance, this);
    // Emptying the publishing holder unlinks the job's report instance when
    // it held it, so the report instance is linked to this cube once more.
    publishing_.Set(nullptr, this);
    reportInstance->SetOwningCubeInstance(AsCubeInst());

    const uint32_t old = request.oldStatus | (report.multiSource ? Status::kMultiSource : 0u);
    r.status = (old & Status::kKeptByPublishing) | kPublishedStatus;
    r.updateTime = ZrDataType::DateTime::NowUTC();
    r.sizeKB = SizeInKB(report.dataBytes);
    r.persistedSizeKB = r.sizeKB;
    r.definitionId = report.definitionId;
    r.definitionVersionId = report.definitionVersionId;
    r.name = report.name;
    r.promptDetails = report.promptDetails;
    cubeFolder_ = cubeFolder;
    r.cubeFilePath = GetCubeFileName(cubeFolder, r.cubeInstanceId);
    r.serverName = serverName;
    r.relatedObjectId = report.relatedObjectId;
    r.queryStatistics = report.statistics;
    if (report.owner.found) {
      r.ownerName = report.owner.name;
      r.ownerId = report.owner.id;
    }
    r.count1 = report.count1;
    r.count2 = report.count2;
    r.definitionFlag = report.definitionFlag;
    RefreshObjectLocation();
  }
  ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubesInMemory, 1);

  if (!keepInMemory) {
    LONG freedKB = 0;
    if (const HRESULT hr = Unload(&freedKB, keyType, key); hr != S_OK) {
      Guard guard(GetObjectLock());
      CopyFrom(*backup.Get());
      noPersist_ = backup->noPersist_;
      CubeInfoRecord& r = Record();
      const CubeInfoRecord& saved = backup->Record();
      r.ownerId = saved.ownerId;
      r.count1 = saved.count1;
      r.count2 = saved.count2;
      r.definitionFlag = saved.definitionFlag;
      // The previous report instance comes back; the new one is let go.
      loaded_.MoveFrom(backup->loaded_, this);
      DeleteStagedObjects(cubeFolder_, r.cubeInstanceId);
      return hr;
    }
  }
  return S_OK;
}

HRESULT CLYRCubeInst::InitDuplicate(ICLYRReportInstance* reportInstance, const std::u16string& folder) {
  if (reportInstance == nullptr) return E_INVALIDARG;
  // The instance is new and no one else sees it: no lock.
  LONGLONG bytes = 0;
  if (const HRESULT hr = reportInstance->GetDataByteCount(&bytes); hr != S_OK) return hr;
  ZrCOM::ComPtr<ICLYRQueryStatistics> statistics;
  if (const HRESULT hr = CubePublish::CopyReportStatistics(reportInstance, GUID_NULL, true, statistics); FAILED(hr)) {
    return hr;
  }
  int64_t count1 = 0;
  int64_t count2 = 0;
  if (const HRESULT hr = CubePublish::ReadDataCounts(reportInstance, count1, count2); FAILED(hr)) return hr;
  CubePublish::CubeOwner owner;
  CubePublish::ReadCubeOwner(reportInstance, owner, true);
  GUID cubeId{};
  GUID dataVersionId{};
  if (const HRESULT hr = CoCreateGuid(&cubeId); FAILED(hr)) return hr;
  if (const HRESULT hr = CoCreateGuid(&dataVersionId); FAILED(hr)) return hr;

  CubeInfoRecord& r = Record();
  if (owner.found) {
    r.ownerName = owner.name;
    r.ownerId = owner.id;
  }
  r.count1 = count1;
  r.count2 = count2;
  r.creationTime = ZrDataType::DateTime::NowUTC();
  r.cubeInstanceId = cubeId;
  // The name, the definition ids and the job id are taken as far as the
  // host gives them.
  GetCubeReportName(reportInstance, r.name, owner.locale);
  GetDefinitionIds(reportInstance, &r.definitionId, &r.definitionVersionId);
  LONG jobId = 0;
  if (SUCCEEDED(reportInstance->GetJobId(&jobId))) r.lastUpdateJobId = jobId;
  r.dataVersionId = dataVersionId;
  loaded_.Set(reportInstance, this);
  r.status = kDuplicateStatus;
  r.updateTime = ZrDataType::DateTime::NowUTC();
  r.sizeKB = SizeInKB(bytes);
  r.persistedSizeKB = r.sizeKB;
  cubeFolder_ = folder;
  r.cubeFilePath = GetCubeFileName(folder, cubeId);
  r.serverName = ZrBase::GetComputerName();
  r.queryStatistics = statistics;
  RefreshObjectLocation();
  return S_OK;
}
