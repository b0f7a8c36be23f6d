// The views a benchmark asks the component for: each a new report instance
// of the host stand-in asking for a view of a published report, with the
// cube it must be linked to.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/host_job.h"
#include "host/main_job.h"
#include "host/report_instance.h"

namespace BenchSupport {

struct View {
  ZrCOM::ComPtr<CubeHost::HostJob> job;
  ZrCOM::ComPtr<CubeHost::ReportInstance> instance;
  GUID cubeId{};
};

// `count` views of one thread: view i asks for report (i * stride + thread *
// offset) modulo the count, so that threads do not walk in step, as user i
// modulo the users.
inline std::vector<View> MakeViews(CubeHost::Host& host, const std::vector<CubeHost::CubeReport>& reports,
                                   const std::vector<CubeHost::UserSessionFields>& users, int thread, int64_t count,
                                   size_t stride, size_t offset) {
  std::vector<View> views;
  views.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const size_t at = (static_cast<size_t>(i) * stride + static_cast<size_t>(thread) * offset) % reports.size();
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = ReportInstanceValue::kExecutionView;
    spec.stateCode = ReportInstanceValue::kStateCubeWanted;
    spec.viewReportId = reports[at].reportId;
    spec.user = users[static_cast<size_t>(i) % users.size()];
    spec.promptAnswers = {{u"Region", u"North"}};
    View view;
    view.instance = host.MakeReportInstance(spec);
    view.job = host.MakeJob(view.instance.Get());
    view.cubeId = reports[at].cubeId;
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace BenchSupport
