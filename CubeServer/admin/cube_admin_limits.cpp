// The admin slots of the project's limits: raising the maximum cube count and
// memory at run time (never lowering them), and the owners' cube quotas.
#include "CubeServer/manager/cube_manager.h"

HRESULT CLYRCubeManager::IncreaseMaxCubeCount(LONG count) {
  ZrCOM::ObjectLockGuard hold(*this);
  if (count <= maxCubeCount_.load()) return S_FALSE;
  maxCubeCount_.store(count);
  return S_OK;
}

// Computed in 64 bits: a maximum of 2 GB or more does not wrap. The unlimited
// maximum is above every value and stays.
HRESULT CLYRCubeManager::IncreaseMaxCubeMemory(ULONG megabytes) {
  ZrCOM::ObjectLockGuard hold(*this);
  if (int64_t{megabytes} <= maxCubeMemoryKB_ / 1024) return S_FALSE;
  maxCubeMemoryKB_ = int64_t{megabytes} * 1024;
  return S_OK;
}

// The manager lock is held throughout, the host calls of the quota look-up
// included, so that the usage and the quota handed out belong together.
HRESULT CLYRCubeManager::GetUserCubeQuota(REFGUID ownerId, int64_t* quotaKB, int64_t* usageKB) {
  if (usageKB == nullptr) return E_POINTER;
  *usageKB = 0;
  ZrCOM::ObjectLockGuard hold(*this);
  int64_t quota = -1;
  if (quotaKB != nullptr) {
    if (const HRESULT hr = hGetUserCubeQuota(ownerId, &quota); FAILED(hr)) return hr;
    *quotaKB = quota;
  }
  if (const auto found = userUsage_.find(ownerId); found != userUsage_.end()) {
    *usageKB = found->second.usageKB;
    if (quotaKB != nullptr) found->second.quotaKB = quota;
  }
  return S_OK;
}

// Whole megabytes: the quota rounded down, the usage to the nearest.
HRESULT CLYRCubeManager::GetCubeQuota(REFGUID ownerId, LONG* quotaMB, LONG* usageMB) {
  if (usageMB == nullptr) return E_POINTER;
  int64_t quotaKB = -1;
  int64_t usageKB = 0;
  const HRESULT hr = GetUserCubeQuota(ownerId, quotaMB != nullptr ? &quotaKB : nullptr, &usageKB);
  if (FAILED(hr)) return hr;
  if (quotaMB != nullptr) *quotaMB = quotaKB < 0 ? -1 : static_cast<LONG>(quotaKB >> 10);
  *usageMB = static_cast<LONG>((usageKB + 512) / 1024);
  return hr;
}

HRESULT CLYRCubeManager::GetCubeQuotaKB(REFGUID ownerId, LONG* quotaKB, LONG* usageKB) {
  if (usageKB == nullptr) return E_POINTER;
  int64_t quota = -1;
  int64_t usage = 0;
  const HRESULT hr = GetUserCubeQuota(ownerId, quotaKB != nullptr ? &quota : nullptr, &usage);
  if (FAILED(hr)) return hr;
  if (quotaKB != nullptr) *quotaKB = static_cast<LONG>(quota);
  *usageKB = static_cast<LONG>(usage);
  return S_OK;
}
