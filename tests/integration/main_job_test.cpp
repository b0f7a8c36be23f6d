// The main job through the loaded library: cube reports are executed and
// published through the component's processing entry, then every user's view
// of every report is answered from its cube, with the rows its report
// produced; under a memory limit below the cubes' total, views of cubes that
// were paged out page them back in.
#include <gtest/gtest.h>

#include <set>

#include "CubeServer/include/host/report_instance.h"
#include "platform/base/guid_text.h"
#include "platform/base/utf.h"
#include "tests/support/component_temp_folder.h"
#include "tests/support/integration_project.h"

namespace {

namespace fs = std::filesystem;
namespace RI = ReportInstanceValue;

std::string FileStem(const GUID& id) {
  std::string stem;
  for (char c : ZrBase::WideCharToUTF8(ZrBase::Guid2String(id))) {
    if (std::isxdigit(static_cast<unsigned char>(c))) stem += static_cast<char>(std::toupper(c));
  }
  return stem;
}

void ExpectCubeFiles(const fs::path& projectFolder, const std::vector<CubeHost::CubeReport>& reports) {
  for (const CubeHost::CubeReport& report : reports) {
    EXPECT_TRUE(fs::exists(projectFolder / (FileStem(report.cubeId) + ".cube")));
    EXPECT_TRUE(fs::exists(projectFolder / (FileStem(report.cubeId) + "_info.cube")));
  }
}

struct JobRun {
  std::vector<CubeHost::CubeReport> reports;
  CubeHost::ViewsServed views;
  CubeHost::Swapping swapping;
  std::vector<std::string> log;
};

// Publishes `size` and serves every user's views; stops the project (the
// shut-down persists the cubes and writes the index files).
void RunJob(IntegrationTest::Project& project, const CubeHost::JobSize& size, JobRun& run) {
  const auto users = CubeHost::MainJobUsers();
  const CubeHost::SwapMark mark = CubeHost::TakeSwapMark(project.Host());
  const CubeHost::JobLog log = [&](const std::string& line) { run.log.push_back(line); };
  EXPECT_TRUE(CubeHost::ExecuteCubeReports(project.Process(), project.Host(), size, users, run.reports, log));
  run.views = CubeHost::ServeViews(project.Process(), project.Host(), users, run.reports, 0, log);
  run.swapping = CubeHost::ReadSwapping(project.Host(), mark, run.reports);
  EXPECT_TRUE(project.Stop()) << project.error;
  ExpectCubeFiles(project.ProjectFolder(), run.reports);
  EXPECT_TRUE(fs::exists(project.ProjectFolder() / "CubePool0.idx"));
  EXPECT_TRUE(fs::exists(project.ProjectFolder() / "CubeLKUP0.idx"));
  for (const std::string& line : run.log) ADD_FAILURE() << line;
  // Every report was published, and each user's view of it served from its cube.
  for (const CubeHost::CubeReport& report : run.reports) {
    EXPECT_TRUE(report.Published());
    EXPECT_EQ(report.hits, users.size());
  }
  EXPECT_EQ(run.views.asked, size.cubes * users.size());
  EXPECT_EQ(run.views.served, run.views.asked);
}

TEST(MainJobTest, CubeReportsArePublishedAndEveryUsersViewsAreServedFromThem) {
  ComponentTest::TempFolder folder;
  IntegrationTest::Project project(folder.Path());
  ASSERT_TRUE(project.Start()) << project.error;
  JobRun run;
  RunJob(project, {.cubes = 3, .rows = 512}, run);

  std::set<GUID> cubeIds;
  for (const CubeHost::CubeReport& report : run.reports) {
    EXPECT_EQ(report.processed, S_OK);
    EXPECT_EQ(report.stateAfterProcess, RI::kStateCubeProcessed);
    EXPECT_EQ(report.updated, S_OK);
    EXPECT_EQ(report.stateAfterUpdate, RI::kStateCubeUpdated);
    EXPECT_EQ(report.bytes, 512u * CubeHost::CubeTable::kRowBytes);
    cubeIds.insert(report.cubeId);
  }
  EXPECT_EQ(cubeIds.size(), 3u);
  EXPECT_FALSE(cubeIds.contains(GUID_NULL));
  // Without a memory limit every cube stays in memory from its publishing on.
  EXPECT_EQ(run.views.loads, 0u);
  EXPECT_EQ(run.swapping.pageIns, 0u);
  EXPECT_EQ(run.swapping.pageOuts, 0u);
  EXPECT_EQ(run.swapping.cubesInMemory, 3u);
  EXPECT_EQ(run.swapping.cubesOnDisk, 0u);
}

TEST(MainJobTest, UnderAMemoryLimitViewsPageOutCubesAndPageThemBackIn) {
  ComponentTest::TempFolder folder;
  // Four cubes of about 470 KB against 1 MB: two fit at a time.
  IntegrationTest::Project project(folder.Path(), 1);
  ASSERT_TRUE(project.Start()) << project.error;
  JobRun run;
  RunJob(project, {.cubes = 4, .rows = 20000}, run);

  EXPECT_GT(run.views.loads, 0u);
  EXPECT_GT(run.swapping.pageIns, 0u);
  EXPECT_GT(run.swapping.pageOuts, 0u);
  // The last cube viewed is in memory; no more than the limit holds.
  EXPECT_GE(run.swapping.cubesInMemory, 1u);
  EXPECT_LE(run.swapping.cubesInMemory, 2u);
  EXPECT_EQ(run.swapping.cubesInMemory + run.swapping.cubesOnDisk, 4u);
  // Every cube that came into memory and is not there any more went out.
  EXPECT_GE(run.swapping.pageOuts, run.swapping.pageIns);
}

}  // namespace
