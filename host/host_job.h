// The host's job as handed to a component's processing entry: it gives the
// job's report instance.
#pragma once

#include <memory>

#include "CubeServer/include/host/host_job.h"
#include "host/host_call_switch.h"
#include "host/host_object.h"

namespace CubeHost {

class HostJob : public HostObject<ICLYRHostJob> {
 public:
  // `instance` may be null (the job then gives none).
  HostJob(std::shared_ptr<HostCallSwitch> calls, IUnknown* instance);

  HRESULT GetReportInstance(IUnknown** instance) override;

 private:
  std::shared_ptr<HostCallSwitch> calls_;
  const ZrCOM::ComPtr<IUnknown> instance_;
};

}  // namespace CubeHost
