// A restart through the loaded library: cubes published in one run are
// found in the index files by the next, restored, and served as views.
//
// The first run happens in a child process that exits when it is done, so
// the second run starts with nothing of the first in memory: not the
// module's globals and managers, not the platform library's registry store,
// log routers or counters, not the host's objects. Only the folder carries
// over, as it does when a server is restarted. (A dlclose and a new dlopen in
// one process would keep the platform library, which the module shares with
// its host, and everything it holds.)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "host/main_job_catalog.h"
#include "platform/perfmon/performance_monitor.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

namespace fs = std::filesystem;

constexpr CubeHost::JobSize kFirstRun{.cubes = 3, .rows = 2000};

// The first run, in the child: publish, serve every view once, record the
// reports, shut down. Exit status 0 when all of it succeeded.
int FirstRun(const fs::path& folder) {
  IntegrationTest::Project project(folder);
  if (!project.Start()) {
    std::fprintf(stderr, "first run: %s\n", project.error.c_str());
    return 1;
  }
  const auto users = CubeHost::MainJobUsers();
  const CubeHost::JobLog log = [](const std::string& line) { std::fprintf(stderr, "first run: %s\n", line.c_str()); };
  std::vector<CubeHost::CubeReport> reports;
  if (!CubeHost::ExecuteCubeReports(project.Process(), project.Host(), kFirstRun, users, reports, log)) return 2;
  const CubeHost::ViewsServed views = CubeHost::ServeViews(project.Process(), project.Host(), users, reports, 0, log);
  if (views.served != views.asked || views.asked != users.size() * kFirstRun.cubes) return 3;
  std::string error;
  if (!CubeHost::WriteCatalog((folder / CubeHost::kCatalogFileName).string(), reports, error)) return 4;
  if (!project.Stop()) {
    std::fprintf(stderr, "first run: %s\n", project.error.c_str());
    return 5;
  }
  return 0;
}

TEST(RestartTest, CubesOfTheFirstRunAreRestoredAndServedAsViewsInTheNext) {
  ComponentTest::TempFolder folder;
  ASSERT_EQ(IntegrationTest::RunInChild([&] { return FirstRun(folder.Path()); }), 0);
  std::vector<CubeHost::CubeReport> reports;
  std::string error;
  ASSERT_TRUE(CubeHost::ReadCatalog(folder.File(CubeHost::kCatalogFileName), reports, error)) << error;
  ASSERT_EQ(reports.size(), kFirstRun.cubes);
  const auto users = CubeHost::MainJobUsers();

  const int64_t cubesBefore = ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount);
  IntegrationTest::Project project(folder.Path());
  ASSERT_TRUE(project.Start()) << project.error;
  const CubeHost::SwapMark mark = CubeHost::TakeSwapMark(project.Host());
  // Init restored the pool from the index files.
  EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubeCount) - cubesBefore, 3);

  CubeHost::RegisterDefinitions(project.Host(), reports);
  std::vector<std::string> log;
  const CubeHost::ViewsServed views = CubeHost::ServeViews(project.Process(), project.Host(), users, reports, 0,
                                                           [&](const std::string& line) { log.push_back(line); });
  for (const std::string& line : log) ADD_FAILURE() << line;
  // Each view was linked to the cube id the first run published, and got
  // that report's rows.
  EXPECT_EQ(views.asked, 9u);
  EXPECT_EQ(views.served, 9u);
  for (const CubeHost::CubeReport& report : reports) {
    EXPECT_EQ(report.earlierHits, users.size());
    EXPECT_EQ(report.hits, users.size());
  }
  // The restored cubes were on disk: the first view of each loaded it from
  // its files, and it stayed in memory for the others.
  EXPECT_EQ(views.loads, 3u);
  const CubeHost::Swapping swapping = CubeHost::ReadSwapping(project.Host(), mark, reports);
  EXPECT_EQ(swapping.pageIns, 3u);
  EXPECT_EQ(swapping.pageOuts, 0u);
  EXPECT_EQ(swapping.cubesInMemory, 3u);
  for (const CubeHost::CubeReport& report : reports) EXPECT_EQ(swapping.pageInsOf.at(report.cubeId), 1u);
  EXPECT_TRUE(project.Stop()) << project.error;
}

TEST(RestartTest, AReportRecordThatCannotBeReadIsRefusedAndChangesNothing) {
  ComponentTest::TempFolder folder;
  const std::string good =
      "report {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 10 240 3 alice Sales 1";
  const char* const bad[] = {
      "report {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 10 240 3 alice",
      "report not-a-guid {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 10 240 3 alice Sales",
      "report {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} -1 10 240 3 alice Sales",
      "cube {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 10 240 3 alice Sales",
      "report {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 0 240 3 alice Sales",
      "report {3A1C5E70-8B2D-4F46-9E13-7C5D2B8A0F61} {4B2D6F81-9C3E-4057-AF24-8D6E3C9B1072} 1 999999999999 0 3 bob S",
      "report",
  };
  const std::string file = folder.File("reports.txt");
  std::vector<CubeHost::CubeReport> reports(1);
  reports[0].name = u"kept";
  std::string error;
  EXPECT_FALSE(CubeHost::ReadCatalog(folder.File("missing.txt"), reports, error));
  const std::string header = std::string(CubeHost::kCatalogHeader) + "\n";
  for (const char* line : bad) {
    std::ofstream(file, std::ios::trunc) << header << good << "\n" << line << "\n";
    EXPECT_FALSE(CubeHost::ReadCatalog(file, reports, error)) << line;
    EXPECT_NE(error.find(":3:"), std::string::npos) << error;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, u"kept");
  }
  // An empty file, one without the header, a folder: no record, named, and
  // nothing taken from them.
  const std::string folderInstead = folder.File("folder.txt");
  std::filesystem::create_directory(folderInstead);
  std::ofstream(folder.File("empty.txt"), std::ios::trunc);
  std::ofstream(folder.File("headless.txt"), std::ios::trunc) << good << "\n";
  for (const std::string& notARecord : {folder.File("empty.txt"), folder.File("headless.txt"), folderInstead}) {
    EXPECT_FALSE(CubeHost::ReadCatalog(notARecord, reports, error)) << notARecord;
    EXPECT_NE(error.find(notARecord), std::string::npos) << error;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, u"kept");
  }
  std::ofstream(file, std::ios::trunc) << header << "# comment\n" << good << "\n";
  ASSERT_TRUE(CubeHost::ReadCatalog(file, reports, error)) << error;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, u"Sales 1");
  EXPECT_EQ(reports[0].earlierHits, 3u);
  EXPECT_TRUE(reports[0].Published());
}

}  // namespace
