// The index check and the index drop over cubes with real data and index
// memory: capping at the upper bound, dropping to the lower bound, unloading
// when even that does not fit, and a swap made by dropping indexes alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/memory_indexed_cubes.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

std::vector<std::string> ManagerTraces(const ZrLog::RecordCapture& capture) {
  std::vector<std::string> texts;
  for (const ZrLog::Record& record : capture.GetRecords()) {
    if (record.level == "Trace" && record.text.rfind("Memory usage is updated", 0) != 0 &&
        (record.text.rfind("Cube Manager:", 0) == 0 || record.text.rfind("Cube index check", 0) == 0 ||
         record.text.rfind("CubeIndexCheck", 0) == 0)) {
      texts.push_back(record.text);
    }
  }
  return texts;
}

int64_t Counter(int32_t id) { return ZrPerfMon::GetPerformanceMonitor().GetValue(id); }

class MemoryIndexCheckTest : public ::testing::Test {
 protected:
  IndexedCubes cubes_;
  ServerScope server_;
  ZrLog::ScopedConfiguration traces_{"Cube Server:Trace"};
  ZrLog::RecordCapture capture_;
};

// Upper bound 100 %: a 30 KB cube may hold 60 KB. Its index grows by 60 KB.
TEST_F(MemoryIndexCheckTest, CapsAtTheUpperBoundOrDropsToTheLowerOne) {
  struct Row {
    const char* what;
    int64_t maxKB;
    LONG sizeAfter;
    int64_t usageAfter;
    std::string closingLog;
  } rows[] = {
      {"the capped growth fits", 1000, 60, 60,
       "Cube Manager: all index is capped below upper bound 100%, size updated to current"},
      {"only the lower bound fits", 50, 45, 45,
       "Cube Manager: all index is dropped to lower bound 50%, size updated to current"},
  };
  uint32_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZrPerfMon::GetPerformanceMonitor().Reset();
    auto manager = MakeManager({.maxKB = row.maxKB, .indexUpperBound = 100});
    Cube cube = cubes_.Loaded(*manager.Get(), ++n, 30);
    capture_.Clear();
    IndexedCubes::GrowIndex(*cube.Get(), 60);
    EXPECT_EQ(manager->CubeIndexCheck(), 0);
    EXPECT_EQ(IndexedCubes::SizeKB(*cube.Get()), row.sizeAfter);
    EXPECT_EQ(IndexedCubes::IndexKB(*cube.Get()), static_cast<uint64_t>(row.sizeAfter - 30));
    EXPECT_EQ(manager->Usage(), row.usageAfter);
    EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), row.sizeAfter - 30);
    const std::vector<std::string> logs = ManagerTraces(capture_);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), "CubeIndexCheck: Cube size changed 30 in total. Memeory usage will be updated.");
    EXPECT_EQ(logs.back(), row.closingLog);
    EXPECT_FALSE(manager->IndexCheckBusy());

    // Nothing grew since: the next check changes and logs nothing.
    capture_.Clear();
    EXPECT_EQ(manager->CubeIndexCheck(), 0);
    EXPECT_TRUE(ManagerTraces(capture_).empty());
    EXPECT_EQ(manager->Usage(), row.usageAfter);
  }
}

TEST_F(MemoryIndexCheckTest, ABusyOrUninitialisedManagerSkipsTheCheck) {
  auto manager = MakeManager({.maxKB = 1000, .indexUpperBound = 100});
  Cube cube = cubes_.Loaded(*manager.Get(), 1, 30);
  IndexedCubes::GrowIndex(*cube.Get(), 60);
  manager->SetIndexCheckBusy(true);
  LONG gainedKB = -1;
  EXPECT_EQ(manager->CubeIndexCheck(), 1);
  EXPECT_EQ(manager->hDropIndexesToLowerBound(10, &gainedKB), 1);
  EXPECT_EQ(gainedKB, 0);
  EXPECT_TRUE(manager->IndexCheckBusy());  // still the other one's
  manager->SetIndexCheckBusy(false);
  EXPECT_EQ(IndexedCubes::IndexKB(*cube.Get()), 60u);
  EXPECT_EQ(manager->Usage(), 30);

  auto idle = MakeManager();
  idle->SetInitialised(false);
  EXPECT_EQ(idle->CubeIndexCheck(), 1);
  EXPECT_EQ(idle->hDropIndexesToLowerBound(10, &gainedKB), 1);
}

// The project limit refuses even the lower bound: the check unloads from the
// front. A (in publishing, data ready) grows but cannot be unloaded; B goes.
// A's growth stays charged and is applied, so the next check finds nothing
// to charge again.
TEST_F(MemoryIndexCheckTest, GrowthOfACubeThatStaysIsChargedOnce) {
  auto manager = MakeManager({.maxKB = 100, .indexUpperBound = 100});
  Cube a = cubes_.Loaded(*manager.Get(), 1, 30);
  Cube b = cubes_.Loaded(*manager.Get(), 2, 30);
  Cube c = cubes_.Loaded(*manager.Get(), 3, 30);
  IndexedCubes::GrowIndex(*a.Get(), 60);
  a->ChangeStatus(CubeInstStatus::kBeingPublished, 0);
  const std::vector<Cube> all{a, b, c};
  capture_.Clear();

  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    EXPECT_EQ(manager->CubeIndexCheck(), 0);
    EXPECT_TRUE(IsLoaded(*a.Get()));
    EXPECT_FALSE(IsLoaded(*b.Get()));
    EXPECT_TRUE(IsLoaded(*c.Get()));
    EXPECT_EQ(IndexedCubes::SizeKB(*a.Get()), 45);
    EXPECT_EQ(manager->Usage(), LoadedKB(all));
    EXPECT_EQ(manager->Usage(), 75);
  }
  EXPECT_EQ(ManagerTraces(capture_).back(),
            "Cube Manager: all cube size is updated to current after unloading least recently used cubes");
}

// Growth that does not fit even after unloading is not applied: the cube
// keeps its recorded size and the account stays; once there is room the next
// check finds the growth again and charges it once.
TEST_F(MemoryIndexCheckTest, ACheckThatCannotFitAppliesNothingAndTheNextOneChargesIt) {
  auto manager = MakeManager({.maxKB = 40, .indexUpperBound = 100});
  Cube a = cubes_.Loaded(*manager.Get(), 1, 30);
  IndexedCubes::GrowIndex(*a.Get(), 60);
  a->ChangeStatus(CubeInstStatus::kBeingPublished, 0);
  capture_.Clear();
  EXPECT_EQ(manager->CubeIndexCheck(), 0);
  EXPECT_EQ(ManagerTraces(capture_).back(),
            "Cube Manager: failed to update cube size to current, swapping memory was stolen by somebody else.");
  EXPECT_TRUE(IsLoaded(*a.Get()));
  EXPECT_EQ(IndexedCubes::SizeKB(*a.Get()), 30);
  EXPECT_EQ(IndexedCubes::IndexKB(*a.Get()), 15u);  // dropped to the lower bound, not yet charged
  EXPECT_EQ(manager->Usage(), 30);

  manager->Configure({.maxKB = 100, .indexUpperBound = 100});
  EXPECT_EQ(manager->CubeIndexCheck(), 0);
  EXPECT_EQ(IndexedCubes::SizeKB(*a.Get()), 45);
  EXPECT_EQ(manager->Usage(), 45);
  EXPECT_EQ(manager->CubeIndexCheck(), 0);
  EXPECT_EQ(manager->Usage(), 45);
}

// A cube whose charged size is above the lower bound gives its indexes back
// to a reservation; no cube is unloaded and no swap is counted. With upper
// bound -1 nothing caps the growth, and the lower bound 0 drops every index.
TEST_F(MemoryIndexCheckTest, ASwapByDroppingIndexesUnloadsNothing) {
  struct Row {
    int32_t upperBound;
    LONG chargedAfterCheck;
    LONG reservedKB;
    LONG sizeAfterDrop;
  } rows[] = {{100, 60, 54, 45}, {-1, 90, 30, 30}};
  uint32_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.upperBound);
    ZrPerfMon::GetPerformanceMonitor().Reset();
    auto manager = MakeManager({.maxKB = 100, .indexUpperBound = row.upperBound});
    Cube a = cubes_.Loaded(*manager.Get(), ++n, 30);
    IndexedCubes::GrowIndex(*a.Get(), 60);
    ASSERT_EQ(manager->CubeIndexCheck(), 0);
    ASSERT_EQ(IndexedCubes::SizeKB(*a.Get()), row.chargedAfterCheck);

    Cube b = cubes_.Filed(++n, row.reservedKB);
    EXPECT_EQ(cubes_.Load(*manager.Get(), *b.Get()), S_OK);
    EXPECT_TRUE(IsLoaded(*a.Get()));
    EXPECT_EQ(IndexedCubes::SizeKB(*a.Get()), row.sizeAfterDrop);
    EXPECT_EQ(manager->Usage(), row.sizeAfterDrop + row.reservedKB);
    EXPECT_EQ(Counter(ZrPerfMon::kSwapsUnloading), 0);
    EXPECT_EQ(Counter(ZrPerfMon::kCubeSizeKB), row.sizeAfterDrop - 30);  // the check's growth less the drop
  }
}

}  // namespace
