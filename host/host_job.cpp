/*
 * Answers a request for the job's report instance with the reference held since construction, by
 * way of the shared call switch.
 */
#include "host/host_job.h"

#include "host/host_answers.h"

namespace CubeHost {

HostJob::HostJob(std::shared_ptr<HostCallSwitch> calls, IUnknown* instance)
    : calls_(std::move(calls)), instance_(instance) {}

HRESULT HostJob::GetReportInstance(IUnknown** instance) {
  return AnswerObject<ICLYRHostJob, 11, IUnknown>(*calls_, instance, instance_.Get());
}

}  // namespace CubeHost
