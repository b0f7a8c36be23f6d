// ReportUseGuard: the DeferredCallGuard built right after the manager hands
// out a cube's report instance. At scope exit it gives back the use the cube
// instance counted on that report instance when it handed it out (counter
// kind 10, -1), on every path, exceptions included.
#pragma once

#include "CubeServer/include/deferred_call_guard.h"
#include "CubeServer/include/host/report_instance.h"

class ReportUseGuard : public DeferredCallGuard<ICLYRReportInstance> {
 public:
  explicit ReportUseGuard(ICLYRReportInstance* instance) noexcept
      : DeferredCallGuard(instance, &AdjustUseCounter, ReportInstanceValue::kCounterDataUsers, -1) {}

 private:
  static void AdjustUseCounter(ICLYRReportInstance* instance, int32_t kind, int32_t delta) {
    if (instance != nullptr) instance->AddToCounter(kind, delta);
  }
};
