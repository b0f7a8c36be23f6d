// The cube statistics sink: any object the host sets on the cube manager
// (admin SetStatisticsSink). The manager tells it one record per cube event.
// The host gives the sink no interface id of its own; the module asks the set
// object for this one and tells only an object that answers it.
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRCubeStatisticsSink : IUnknown {
  COM_INTERFACE_IID(ICLYRCubeStatisticsSink, "6B0E9D41-72C3-4A58-9F16-D83E25A70C94");
  static constexpr std::string_view kName = "ICLYRCubeStatisticsSink";

  // Times are local OLE dates; an empty update time is 0. `sizeKB` and
  // `count1` are 0 for the events that do not report them.
  virtual HRESULT RecordCubeEvent(LONG eventCode, DATE start, DATE end, REFGUID projectId, REFGUID cubeId,
                                  REFGUID definitionId, REFGUID context, REFGUID value, LONG sizeKB,
                                  LONGLONG count1, ULONG status, LONG hitCount, LONG totalHitCount,
                                  DATE updateTime) = 0;  // 3

  static constexpr HostOperation kOperations[] = {
      {3, "RecordCubeEvent"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRCubeStatisticsSink::kOperations));
