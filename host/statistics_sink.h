// The statistics sink the host may set on a cube manager: it keeps every
// record it is told, for tests and the demo.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CubeServer/include/host/statistics_sink.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

struct CubeStatisticsRecord {
  LONG eventCode = 0;
  DATE start = 0.0;
  DATE end = 0.0;
  GUID projectId{};
  GUID cubeId{};
  GUID definitionId{};
  GUID context{};
  GUID value{};
  LONG sizeKB = 0;
  LONGLONG count1 = 0;
  ULONG status = 0;
  LONG hitCount = 0;
  LONG totalHitCount = 0;
  DATE updateTime = 0.0;
};

class StatisticsSink : public HostObject<ICLYRCubeStatisticsSink> {
 public:
  explicit StatisticsSink(std::shared_ptr<HostCallSwitch> calls);

  HRESULT RecordCubeEvent(LONG eventCode, DATE start, DATE end, REFGUID projectId, REFGUID cubeId,
                          REFGUID definitionId, REFGUID context, REFGUID value, LONG sizeKB, LONGLONG count1,
                          ULONG status, LONG hitCount, LONG totalHitCount, DATE updateTime) override;

  std::vector<CubeStatisticsRecord> Records() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  std::vector<CubeStatisticsRecord> records_;
};

}  // namespace CubeHost
