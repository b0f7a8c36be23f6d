// Statistics of a report execution: properties by id, list 36 (names) and
// list 34 (entries with properties), the report value, start and elapsed time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CubeServer/include/host/query_statistics.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"
#include "platform/com/query_statistics_factory.h"

namespace CubeHost {

struct QueryStatisticsFields {
  std::map<LONG, ZrCOM::Variant> properties;
  std::vector<std::u16string> names;                       // list 36
  std::vector<std::map<LONG, ZrCOM::Variant>> entries;     // list 34
  LONG reportValue = 0;
  LONGLONG startValue = 0;
  LONGLONG elapsedMilliseconds = 0;
};

inline constexpr LONG kStatisticsNameList = 36;
inline constexpr LONG kStatisticsEntryList = 34;

class QueryStatistics : public HostObject<ICLYRQueryStatistics> {
 public:
  QueryStatistics(std::shared_ptr<HostCallSwitch> calls, QueryStatisticsFields fields = {});

  HRESULT GetProperty(LONG id, VARIANT* value) override;
  HRESULT GetListCount(LONG listId, SHORT* count) override;
  HRESULT GetListItem(LONG listId, LONG index, IUnknown** item) override;
  HRESULT Save(ICLYRWriteBlockStream* stream) override;
  HRESULT Load(ICLYRReadBlockStream* stream) override;
  HRESULT SetReportValue(LONG value) override;
  HRESULT GetStartValue(LONGLONG* start) override;
  HRESULT SetElapsedMilliseconds(LONGLONG milliseconds) override;

  QueryStatisticsFields Fields() const;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  mutable std::mutex mutex_;
  QueryStatisticsFields fields_;
};

// Makes the module's new statistics objects this host's kind, as a host does
// when it starts; returns the factory it replaced.
ZrCOMShared::QueryStatisticsFactory InstallQueryStatisticsFactory();

}  // namespace CubeHost
