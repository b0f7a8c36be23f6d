// A restart with prompted cube reports: each report was published once per
// answer to its prompt, by two users in turn. After the restart the look-up
// keys read from the index files must equal the keys the next requests
// build, so that every cube report and every view is served from the cube
// the first run published and no second pool entry is made beside it.
//
// As in restart_test.cpp the first run happens in a child process, so the
// second starts with nothing of it in memory but the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

namespace fs = std::filesystem;
namespace RI = ReportInstanceValue;

constexpr GUID kReports[] = {ZrCOM::MakeGuid("5B0C7E21-4A3D-4F58-9E61-2C7D8B9A0F31"),
                             ZrCOM::MakeGuid("6C1D8F32-5B4E-4069-AF72-3D8E9CAB1042")};
const char16_t* const kRegions[] = {u"North", u"South", u"East"};
constexpr const char* kCubesFile = "prompted-cubes.txt";
constexpr uint64_t kRows = 500;

struct Asked {
  HRESULT processed = E_FAIL;
  LONG state = 0;
  GUID cubeId{};
  HRESULT updated = S_OK;
};

std::vector<CubeHost::UserSessionFields> TwoUsers() {
  std::vector<CubeHost::UserSessionFields> users = CubeHost::MainJobUsers();
  users.resize(2);
  return users;
}

void AddDefinitions(CubeHost::Host& host) {
  for (size_t r = 0; r < std::size(kReports); ++r) {
    CubeHost::ReportDefinitionFields definition;
    definition.info.id = kReports[r];
    definition.info.name = u"Prompted " + ZrBase::UTF8ToWideChar(std::to_string(r + 1));
    host.AddDefinition(std::move(definition));
  }
}

HRESULT Process(IntegrationTest::Project& project, CubeHost::ReportInstance* instance) {
  return project.Process().Process(nullptr, project.Host().MakeJob(instance).Get());
}

// The user's cube report of (report, region): asked for, and when the
// component hands it to the host to run, run and published.
Asked RunCubeReport(IntegrationTest::Project& project, size_t report, size_t region,
                    const CubeHost::UserSessionFields& user, LONG jobId) {
  CubeHost::ReportInstanceSpec spec;
  spec.executionType = RI::kExecutionCubeReport;
  spec.stateCode = RI::kStateCubeWanted;
  spec.cubeOptionFlags = 0x1;
  spec.definitionId = kReports[report];
  spec.viewReportId = kReports[report];
  spec.jobId = jobId;
  spec.user = user;
  spec.promptAnswers = {{u"Region", kRegions[region]}};
  spec.dataRows = kRows;
  spec.seed = 10 * report + region + 1;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = project.Host().MakeReportInstance(spec);
  Asked asked;
  asked.processed = Process(project, job.Get());
  asked.state = job->StateCode();
  asked.cubeId = job->CubeInstanceId();
  if (SUCCEEDED(asked.processed) && asked.state == RI::kStateCubeProcessed) {
    job->SetState(0, RI::kStateCubeReportExecuted, 0, 0, 0);
    asked.updated = Process(project, job.Get());
    asked.state = job->StateCode();
  }
  return asked;
}

// The cube the user's view of (report, region) was linked to, or null.
GUID View(IntegrationTest::Project& project, size_t report, size_t region, const CubeHost::UserSessionFields& user) {
  CubeHost::ReportInstanceSpec spec;
  spec.executionType = RI::kExecutionView;
  spec.stateCode = RI::kStateCubeWanted;
  spec.viewReportId = kReports[report];
  spec.user = user;
  spec.promptAnswers = {{u"Region", kRegions[region]}};
  ZrCOM::ComPtr<CubeHost::ReportInstance> view = project.Host().MakeReportInstance(spec);
  const HRESULT hr = Process(project, view.Get());
  return SUCCEEDED(hr) && view->StateCode() == RI::kStateCubeProcessed ? view->LinkedCubeInstanceId() : GUID_NULL;
}

// The first run, in the child: every (report, region) published by the two
// users in turn, the cube ids written down. Exit status 0 on success.
int FirstRun(const fs::path& folder) {
  IntegrationTest::Project project(folder);
  if (!project.Start()) {
    std::fprintf(stderr, "first run: %s\n", project.error.c_str());
    return 1;
  }
  AddDefinitions(project.Host());
  const auto users = TwoUsers();
  std::ofstream cubes(folder / kCubesFile);
  LONG job = 100;
  for (size_t report = 0; report < std::size(kReports); ++report) {
    for (size_t region = 0; region < std::size(kRegions); ++region) {
      const Asked asked = RunCubeReport(project, report, region, users[(report + region) % users.size()], ++job);
      if (FAILED(asked.processed) || FAILED(asked.updated) || asked.state != RI::kStateCubeUpdated) return 2;
      cubes << report << " " << region << " " << ZrBase::WideCharToUTF8Lossy(ZrBase::Guid2String(asked.cubeId))
            << "\n";
    }
  }
  cubes.close();
  if (!cubes) return 3;
  if (!project.Stop()) {
    std::fprintf(stderr, "first run: %s\n", project.error.c_str());
    return 4;
  }
  return 0;
}

TEST(RestartPromptedTest, EveryRequestAfterTheRestartIsServedFromTheCubeTheFirstRunPublished) {
  ComponentTest::TempFolder folder;
  ASSERT_EQ(IntegrationTest::RunInChild([&] { return FirstRun(folder.Path()); }), 0);
  std::map<std::pair<size_t, size_t>, GUID> published;
  std::ifstream cubes(folder.Path() / kCubesFile);
  size_t report = 0;
  size_t region = 0;
  std::string id;
  while (cubes >> report >> region >> id) ASSERT_TRUE(ZrBase::String2Guid(id, published[{report, region}])) << id;
  ASSERT_EQ(published.size(), std::size(kReports) * std::size(kRegions));

  const int64_t cubesBefore = ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount);
  IntegrationTest::Project project(folder.Path());
  ASSERT_TRUE(project.Start()) << project.error;
  AddDefinitions(project.Host());
  const auto cubeCount = [&] { return ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount) - cubesBefore; };
  ASSERT_EQ(cubeCount(), static_cast<int64_t>(published.size())) << "Init restored every cube";

  const auto users = TwoUsers();
  LONG job = 200;
  for (const CubeHost::UserSessionFields& user : users) {
    for (const auto& [at, cubeId] : published) {
      const std::string what = "report " + std::to_string(at.first) + " region " + std::to_string(at.second) +
                               " for " + ZrBase::WideCharToUTF8Lossy(user.ownerName);
      const Asked asked = RunCubeReport(project, at.first, at.second, user, ++job);
      EXPECT_EQ(asked.processed, S_OK) << what;
      EXPECT_EQ(asked.cubeId, cubeId) << "the cube report of " << what << " found its restored cube";
      EXPECT_EQ(asked.updated, S_OK) << what;
    }
  }
  EXPECT_EQ(cubeCount(), static_cast<int64_t>(published.size())) << "no pool entry was made beside a restored cube";

  for (const CubeHost::UserSessionFields& user : users) {
    for (const auto& [at, cubeId] : published) {
      std::set<GUID> ofReport;
      for (const auto& [other, otherId] : published) {
        if (other.first == at.first) ofReport.insert(otherId);
      }
      EXPECT_EQ(ofReport.count(View(project, at.first, at.second, user)), 1u)
          << "the view of report " << at.first << " region " << at.second << " is served from a published cube";
    }
  }
  EXPECT_EQ(cubeCount(), static_cast<int64_t>(published.size()));
  EXPECT_TRUE(project.Stop()) << project.error;
}

}  // namespace
