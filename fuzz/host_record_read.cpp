// Fuzzes the host's record of its cube reports: a refused record leaves the
// reports as they were; an accepted one is written again and reads back the
// same reports.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/main_job_catalog.h"

namespace {

bool Same(const CubeHost::CubeReport& a, const CubeHost::CubeReport& b) {
  return a.reportId == b.reportId && a.cubeId == b.cubeId && a.seed == b.seed && a.rows == b.rows &&
         a.bytes == b.bytes && a.earlierHits == b.earlierHits && a.owner == b.owner && a.name == b.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CubeHost::CubeReport> reports(1);
  reports[0].name = u"kept";
  std::string error;
  if (!CubeHost::ParseCatalog(text, "fuzz", reports, error)) {
    if (reports.size() != 1 || reports[0].name != u"kept" || error.empty()) std::abort();
    return 0;
  }
  std::vector<CubeHost::CubeReport> again;
  if (!CubeHost::ParseCatalog(CubeHost::FormatCatalog(reports), "rewritten", again, error) ||
      again.size() != reports.size()) {
    std::abort();
  }
  for (size_t i = 0; i < reports.size(); ++i) {
    if (!Same(reports[i], again[i])) std::abort();
  }
  return 0;
}
