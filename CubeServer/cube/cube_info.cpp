/*
 * Creates free-standing cube infos and gives the rest of the module access to their record. Single
 * times go through GetField and whole records through GetRecord and SetRecord, each under the
 * object lock. CopyCubeInfoFields works on both records directly and relies on its caller for
 * locking.
 */
#include "CubeServer/cube/cube_info.h"

#include <new>

#include "CubeServer/include/host/query_statistics.h"
#include "platform/synch/lock_category.h"

namespace ZrCOMShared {

CLYRCubeInfo::CLYRCubeInfo() : CComObjectRootEx(ZrSynch::LockCategory::kCubeInstance) {}

CLYRCubeInfo::~CLYRCubeInfo() = default;

HRESULT CLYRCubeInfo::Create(CComObject<CLYRCubeInfo>** created) {
  if (created == nullptr) return E_POINTER;
  const HRESULT hr = CComObject<CLYRCubeInfo>::CreateInstance(created);
  // CreateInstance hands back an object without a reference; this one belongs to the caller, who
  // must release it.
  if (SUCCEEDED(hr)) (*created)->AddRef();
  return hr;
}

HRESULT CLYRCubeInfo::GetCreationTime(ZrDataType::DateTime& time) {
  time = GetField(&CubeInfoRecord::creationTime);
  return S_OK;
}

HRESULT CLYRCubeInfo::GetUpdateTime(ZrDataType::DateTime& time) {
  time = GetField(&CubeInfoRecord::updateTime);
  return S_OK;
}

HRESULT CLYRCubeInfo::GetLastHitTime(ZrDataType::DateTime& time) {
  time = GetField(&CubeInfoRecord::lastHitTime);
  return S_OK;
}

CubeInfoRecord CLYRCubeInfo::GetRecord() {
  ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
  return record_;
}

// The argument is taken by value, so a caller's copy is made before the lock is taken and only the
// move happens under it.
void CLYRCubeInfo::SetRecord(CubeInfoRecord record) {
  ZrSynch::CriticalSection::SmartLock guard(GetObjectLock());
  record_ = std::move(record);
}

// Fields are listed one by one, so a new record field is not carried over until it is added here.
// The statistics are copied as a pointer: both records then share one object.
void CLYRCubeInfo::CopyCubeInfoFields(const CLYRCubeInfo& other) {
  if (&other == this) return;
  const CubeInfoRecord& from = other.record_;
  CubeInfoRecord& to = record_;
  to.cubeInstanceId = from.cubeInstanceId;
  to.dataVersionId = from.dataVersionId;
  to.lastUpdateJobId = from.lastUpdateJobId;
  to.sizeKB = from.sizeKB;
  to.status = from.status;
  to.hitCount = from.hitCount;
  to.totalHitCount = from.totalHitCount;
  to.name = from.name;
  to.definitionId = from.definitionId;
  to.definitionVersionId = from.definitionVersionId;
  to.creationTime = from.creationTime;
  to.updateTime = from.updateTime;
  to.useCount = from.useCount;
  to.promptDetails = from.promptDetails;
  to.cubeFilePath = from.cubeFilePath;
  to.serverName = from.serverName;
  to.localeIds = from.localeIds;
  to.persistedSizeKB = from.persistedSizeKB;
  to.user = from.user;
  to.ownerName = from.ownerName;
  to.relatedObjectId = from.relatedObjectId;
  to.queryStatistics = from.queryStatistics;
  to.lastHitTime = from.lastHitTime;
  // The owner id, the counts and the definition flag stay: callers that swap
  // a published copy into place carry those themselves.
}

}  // namespace ZrCOMShared
