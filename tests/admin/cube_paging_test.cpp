// Paging one pooled cube out of memory and back: the data survive the round
// trip, memory and the loaded-cube list follow; and the edges of page-out and page-in (an unloaded or
// unwritable cube, an inactive cube, the start list, a loaded cube, a
// foreign cube whose host is down).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_paging_fixture.h"

namespace {

using namespace PagingTest;

class CubePagingTest : public ::testing::Test {
 protected:
  // Pages `cube` in through the manager and keeps what it handed out.
  HRESULT PageIn(CLYRCubeInst& cube, bool startList = false, bool wantInstance = true) {
    handedOut_ = nullptr;
    return env_.Manager().PageInCubeInst(&cube, wantInstance ? handedOut_.Receive() : nullptr, true, startList,
                                         GUID_NULL, GUID_NULL);
  }
  ~CubePagingTest() override {
    if (handedOut_) handedOut_->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
  }

  PagingEnvironment env_;
  ZrCOM::ComPtr<ICLYRReportInstance> handedOut_;
};

TEST_F(CubePagingTest, PageOutThenPageInRoundTripsTheCubeData) {
  PublishedCube published = env_.Cube(CubeState::kLoaded, 7);
  CLYRCubeInst& cube = *published.cube.Get();
  const CubeHost::CubeTable original = *PagingEnvironment::TableOf(cube);
  const int64_t sizeKB = cube.GetField(&CubeInfoRecord::sizeKB);
  ASSERT_GT(sizeKB, 0);
  ASSERT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), sizeKB);

  EXPECT_EQ(env_.Manager().PageOutCubeInst(&cube), S_OK);
  EXPECT_FALSE(IsLoaded(cube));
  EXPECT_EQ(cube.GetLoadedReportInstanceRaw(), nullptr);
  EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), 0);
  EXPECT_TRUE(PagingFields::LoadedList(env_.Manager()).empty());
  EXPECT_TRUE(env_.CubeFileExists(published.cubeId));
  EXPECT_TRUE(env_.InfoFileExists(published.cubeId));

  ASSERT_EQ(PageIn(cube), S_OK);
  ASSERT_TRUE(handedOut_);
  EXPECT_EQ(*PagingEnvironment::TableOf(handedOut_.Get()), original);
  EXPECT_EQ(handedOut_.Get(), cube.GetLoadedReportInstanceRaw());
  EXPECT_TRUE(IsLoaded(cube));
  EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), sizeKB);
  EXPECT_EQ(PagingFields::LoadedList(env_.Manager()), (std::vector<CLYRCubeInst*>{&cube}));
}

// An unload that has nothing to free still answers with its own result and
// refunds nothing; a cube that may not be written stays in
// memory with the unload's positive answer.
TEST_F(CubePagingTest, PageOutAnswersTheUnloadAndAlwaysNotifies) {
  struct Row {
    const char* name;
    CubeState state;
    std::function<void(CLYRCubeInst&)> setup;
    HRESULT result;
    bool loadedAfter;
  } rows[] = {
      {"not loaded", CubeState::kOnDisk, [](CLYRCubeInst&) {}, S_OK, false},
      {"never written, changed",
       CubeState::kLoaded,
       [](CLYRCubeInst& c) {
         c.SetNoPersist(true);
         c.ChangeStatus(S::kInfoFileDirty, 0);
       },
       S_FALSE, true},
  };
  uint64_t seed = 20;
  for (const Row& row : rows) {
    PublishedCube published = env_.Cube(row.state, ++seed);
    CLYRCubeInst& cube = *published.cube.Get();
    row.setup(cube);
    const int64_t usage = PagingFields::MemoryUsageKB(env_.Manager());

    EXPECT_EQ(env_.Manager().PageOutCubeInst(&cube), row.result) << row.name;
    EXPECT_EQ(IsLoaded(cube), row.loadedAfter) << row.name;
    EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), usage) << row.name;
    EXPECT_TRUE(env_.Keys().Keys().empty()) << row.name;
  }
}

TEST_F(CubePagingTest, PageInEdges) {
  struct Row {
    const char* name;
    CubeState state;
    std::function<void(PagingEnvironment&, CLYRCubeInst&)> setup;
    bool startList;
    bool wantInstance;
    HRESULT result;
    bool loadedAfter;
    std::vector<std::string> keys;
  } rows[] = {
      {"inactive", CubeState::kInactive, {}, false, true, KPL_CUBE_OFFLINE, false, {"KPL_CUBE_OFFLINE"}},
      // The start list would skip the cube, but an inactive cube is refused
      // first.
      {"inactive, start list", CubeState::kInactive, {}, true, true, KPL_CUBE_OFFLINE, false,
       {"KPL_CUBE_OFFLINE"}},
      {"not in the start list", CubeState::kOnDisk, {}, true, true, S_FALSE, false, {}},
      {"in the start list", CubeState::kOnDisk,
       [](PagingEnvironment& e, CLYRCubeInst& c) {
         PagingFields::AddToStartList(e.Manager(), c.GetField(&CubeInfoRecord::cubeInstanceId));
       },
       true, true, S_OK, true, {}},
      {"loaded, nothing asked", CubeState::kLoaded, {}, false, false, S_OK, true, {}},
      {"loaded, instance asked", CubeState::kLoaded, {}, false, true, S_OK, true, {}},
      {"on disk, nothing asked", CubeState::kOnDisk, {}, false, false, S_OK, true, {}},
      // A project without cluster service counts every other node as down.
      {"foreign, host down", CubeState::kOnDisk,
       [](PagingEnvironment& e, CLYRCubeInst& c) {
         const GUID id = c.GetField(&CubeInfoRecord::cubeInstanceId);
         ASSERT_EQ(c.InitFromCubeInfo(id, e.Manager().CubeDirectory(), nullptr), S_OK);
         c.ChangeStatus(S::kActive | S::kDataReady | S::kFilesWritten, 0);
       },
       false, true, KPL_CUBE_PAGEIN_FAILED, false, {"KPL_CUBE_PAGEIN_FAILED"}},
  };
  uint64_t seed = 40;
  for (const Row& row : rows) {
    PublishedCube published = env_.Cube(row.state, ++seed);
    CLYRCubeInst& cube = *published.cube.Get();
    if (row.setup) row.setup(env_, cube);
    env_.Keys().Clear();

    EXPECT_EQ(PageIn(cube, row.startList, row.wantInstance), row.result) << row.name;
    EXPECT_EQ(static_cast<bool>(handedOut_), row.wantInstance && row.result == S_OK) << row.name;
    EXPECT_EQ(IsLoaded(cube), row.loadedAfter) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
    if (handedOut_) handedOut_->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
    handedOut_ = nullptr;
  }
}

// The offline message names the cube and its locales in the caller's
// locale; without a request context the locale is 0.
TEST_F(CubePagingTest, TheOfflineMessageNamesTheCubeAndItsLocalesForTheCaller) {
  PublishedCube published = env_.Cube(CubeState::kInactive, 60);
  CLYRCubeInst& cube = *published.cube.Get();
  published.cube->SetField(&CubeInfoRecord::localeIds, std::set<int32_t>{1031, 1033});
  const std::u16string name = cube.GetField(&CubeInfoRecord::name);
  for (const LONG locale : {0, 1036}) {
    std::unique_ptr<ScopedCaller> caller;
    if (locale != 0) {
      CubeHost::UserSessionFields user = Alice();
      user.locale = locale;
      caller = std::make_unique<ScopedCaller>(env_.Host(), user);
    }
    std::u16string localeNames;
    cube.GetLocaleNames(localeNames, locale);
    EXPECT_EQ(PageIn(cube), KPL_CUBE_OFFLINE) << locale;
    EXPECT_EQ(ComponentTest::TakeThreadError().description, name + u"|" + localeNames) << locale;
  }
}

}  // namespace
