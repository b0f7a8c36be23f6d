// The per-user quota rule and the raises of the count and quota refusals.
#include "CubeServer/manager/memory/cube_manager_quota_rules.h"

#include "CubeServer/component/message_formatter.h"
#include "CubeServer/include/status_codes.h"

namespace {

// Keeps one usage entry per owner in the caller's map and decides whether a change is stored
// there; the raise functions report a refusal the caller has already found. Nothing here locks, so
// the caller guards the map for the whole call, as hUpdateUserCubeUsage does with the manager
// lock.
constexpr int64_t kUnlimitedQuota = -1;

// -1 is tested by itself because, as a plain limit, it would refuse even a usage of 0.
bool WithinQuota(int64_t usageKB, int64_t quotaKB) { return quotaKB == kUnlimitedQuota || usageKB <= quotaKB; }

}  // namespace

bool ChargeUserQuota(UserQuotaMap& map, const GUID& ownerId, int64_t quotaKB, LONG deltaKB, bool force) {
  const auto found = map.find(ownerId);
  if (found == map.end()) {
    if (deltaKB < 0) return true;
    if (!WithinQuota(deltaKB, quotaKB) && !force) return false;
    map.emplace(ownerId, UserQuota{quotaKB, deltaKB});
    return true;
  }
  UserQuota& entry = found->second;
  // Taken over even when the charge below is refused.
  entry.quotaKB = quotaKB;
  const int64_t usageKB = entry.usageKB + deltaKB;
  if (deltaKB < 0) {
    entry.usageKB = usageKB;
    return true;
  }
  const bool within = WithinQuota(usageKB, quotaKB);
  // With usage 1000 and quota 1024, a charge of 24 is stored and passes; 25 returns false and
  // leaves 1000, or stores 1025 under `force`.
  if (within || force) entry.usageKB = usageKB;
  return within;
}

HRESULT RaiseCubeCountExceeded(int32_t maximum, std::u16string_view projectName) {
  LYRComError::MessageFormatter formatter(KPL_CUBE_EXCEED_MAX_COUNT);
  formatter << maximum << projectName;
  return LYRComError::ReportCubeServerError(KPL_CUBE_EXCEED_MAX_COUNT, formatter);
}

HRESULT RaiseQuotaExceeded(std::u16string_view ownerName) {
  LYRComError::MessageFormatter formatter(KPL_CUBE_EXCEED_QUOTA);
  formatter << ownerName;
  return LYRComError::ReportCubeServerError(KPL_CUBE_EXCEED_QUOTA, formatter);
}

HRESULT RaiseQuotaExceeded3(std::u16string_view ownerName, LONG quotaLeftMB, LONG quotaMB) {
  LYRComError::MessageFormatter formatter(KPL_CUBE_EXCEED_QUOTA3);
  formatter << ownerName << quotaLeftMB << quotaMB;
  return LYRComError::ReportCubeServerError(KPL_CUBE_EXCEED_QUOTA3, formatter);
}
