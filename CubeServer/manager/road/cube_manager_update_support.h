// What publishing a job's cube shares with the job entries and its tests:
// the quota arithmetic of the refusal messages, the requesting user's ids and
// the not-initialised raise.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct ICLYRReportInstance;

// A user's quota (-1: unlimited) and what the user's cubes use, in KB.
struct QuotaStanding {
  int64_t quotaKB = 0;
  int64_t usageKB = 0;
};

// The two numbers of the quota refusal message, in MB.
struct QuotaMessageValues {
  LONG leftMB = 0;
  LONG quotaMB = 0;
};

// The cluster rule: an unlimited quota, or one that holds the usage and the
// new cube.
constexpr bool ClusterQuotaAllows(const QuotaStanding& standing, int64_t addedKB) {
  return standing.quotaKB == -1 || standing.quotaKB >= standing.usageKB + addedKB;
}

// Quota left and quota as the ordinary rule reports them.
constexpr QuotaMessageValues OrdinaryQuotaMessage(const QuotaStanding& standing) {
  return {static_cast<LONG>((standing.quotaKB - standing.usageKB) >> 10), static_cast<LONG>(standing.quotaKB >> 10)};
}

// The cluster rule rounds the usage to the nearest MB before subtracting.
constexpr QuotaMessageValues ClusterQuotaMessage(const QuotaStanding& standing) {
  return {static_cast<LONG>((standing.quotaKB >> 10) - ((standing.usageKB + 512) >> 10)),
          static_cast<LONG>(standing.quotaKB >> 10)};
}

// The user id and the second id of the instance's user session; both null
// without a session.
void ReadRequestingUser(ICLYRReportInstance* instance, GUID* userId, GUID* secondId);

// Raises "KPL_CUBEMANANGER_NOT_INITIALIZED" and returns its code.
HRESULT RaiseManagerNotInitialised();
