// The host's job, as handed to a component's processing entry. (Not a
// processing-unit job: that is CLYREvaluation.)
#pragma once

#include "CubeServer/include/host/host_operation.h"
#include "platform/com/unknown.h"

struct ICLYRHostJob : IUnknown {
  COM_INTERFACE_IID(ICLYRHostJob, "D3E84A6B-20C5-4F9B-8E17-6A4B9F0C52D1");
  static constexpr std::string_view kName = "ICLYRHostJob";

  // The job's report instance, to be queried for ICLYRReportInstance.
  virtual HRESULT GetReportInstance(IUnknown** instance) = 0;  // 11

  static constexpr HostOperation kOperations[] = {
      {11, "GetReportInstance"},
  };
};

static_assert(HostTableIsWellFormed(ICLYRHostJob::kOperations));
