/*
 * Appends each recorded cube event to a list in memory under a mutex, after the HostCallSwitch has
 * let the call through; a call that the switch fails leaves no record.
 */
#include "host/statistics_sink.h"

namespace CubeHost {

StatisticsSink::StatisticsSink(std::shared_ptr<HostCallSwitch> calls) : calls_(std::move(calls)) {}

HRESULT StatisticsSink::RecordCubeEvent(LONG eventCode, DATE start, DATE end, REFGUID projectId, REFGUID cubeId,
                                        REFGUID definitionId, REFGUID context, REFGUID value, LONG sizeKB,
                                        LONGLONG count1, ULONG status, LONG hitCount, LONG totalHitCount,
                                        DATE updateTime) {
  HostCallOutcome call = calls_->Enter<ICLYRCubeStatisticsSink, 3>(
      HostArgs(eventCode, start, end, projectId, cubeId, definitionId, context, value, sizeKB, count1, status,
               hitCount, totalHitCount, updateTime));
  if (call.Fails()) return call.code;
  {
    std::lock_guard lock(mutex_);
    // The record is filled by position, so this order must match the members of
    // CubeStatisticsRecord. Neighbours such as hitCount and totalHitCount share a type, and a swap
    // would still compile.
    records_.push_back({eventCode, start, end, projectId, cubeId, definitionId, context, value, sizeKB, count1,
                        status, hitCount, totalHitCount, updateTime});
  }
  return call.Answer(S_OK);
}

std::vector<CubeStatisticsRecord> StatisticsSink::Records() const {
  // The caller gets a copy, which later events don't change.
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace CubeHost
