// Paging one pooled cube out of memory and back: the data survive the round
// trip, memory and the loaded-cube list follow, the notification sink hears
// each step; and the edges of page-out and page-in (an unloaded or
// unwritable cube, an inactive cube, the start list, a loaded cube, a
// foreign cube whose host is down).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/host/report_instance_persist.h"
#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_paging_fixture.h"

namespace {

using namespace PagingTest;

constexpr LONG kPagedIn = 5;
constexpr LONG kLoadedFromFiles = 8;
constexpr LONG kPagedOut = 9;

class CubePagingTest : public ::testing::Test {
 public:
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
// refunds nothing; a cube that may not be written stays in memory with the
// unload's positive answer; a cube whose file cannot be written stays in
// memory and the page-out fails with the cube id and the unload's code.
TEST_F(CubePagingTest, PageOutAnswersWhatTheUnloadAnswers) {
  struct Row {
    const char* name;
    CubeState state;
    std::function<void(PagingEnvironment&, CLYRCubeInst&)> setup;
    HRESULT result;
    bool loadedAfter;
    std::vector<std::string> keys;
  } rows[] = {
      {"not loaded", CubeState::kOnDisk, [](PagingEnvironment&, CLYRCubeInst&) {}, S_OK, false, {}},
      {"never written, changed",
       CubeState::kLoaded,
       [](PagingEnvironment&, CLYRCubeInst& c) {
         c.SetNoPersist(true);
         c.ChangeStatus(S::kInfoFileDirty, 0);
       },
       S_FALSE, true, {}},
      {"cube file cannot be written",
       CubeState::kLoaded,
       [](PagingEnvironment& e, CLYRCubeInst& c) {
         c.ChangeStatus(S::kCubeFileDirty, 0);
         e.Host().Calls().Fail(ICLYRReportInstancePersist::kName, 5, E_ACCESSDENIED);
       },
       KPL_CUBE_PAGEOUT_FAILED, true, {"KPL_PERSIST_FILE_FAILED", "KPL_CUBE_PAGEOUT_FAILED"}},
  };
  uint64_t seed = 20;
  for (const Row& row : rows) {
    PublishedCube published = env_.Cube(row.state, ++seed);
    CLYRCubeInst& cube = *published.cube.Get();
    row.setup(env_, cube);
    const int64_t usage = PagingFields::MemoryUsageKB(env_.Manager());
    env_.Keys().Clear();

    EXPECT_EQ(env_.Manager().PageOutCubeInst(&cube), row.result) << row.name;
    env_.Host().Calls().ClearFailures();
    EXPECT_EQ(IsLoaded(cube), row.loadedAfter) << row.name;
    EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), usage) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), row.keys) << row.name;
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

// Each paging step is told to the notification sink, fetched anew for each:
// a page-out always, a page-in that loaded from the files twice (loaded,
// then paged in), a page-in that found the cube loaded or was refused not at
// all.
TEST_F(CubePagingTest, EachPagingStepIsToldToTheNotificationSink) {
  using Step = std::function<HRESULT(CubePagingTest&, CLYRCubeInst&)>;
  const Step pageOut = [](CubePagingTest& t, CLYRCubeInst& c) { return t.env_.Manager().PageOutCubeInst(&c); };
  const Step pageIn = [](CubePagingTest& t, CLYRCubeInst& c) { return t.PageIn(c); };
  const Step pageInNothingAsked = [](CubePagingTest& t, CLYRCubeInst& c) { return t.PageIn(c, false, false); };
  struct Row {
    const char* name;
    CubeState state;
    std::function<void(CLYRCubeInst&)> setup;
    Step step;
    HRESULT result;
    std::vector<LONG> notifications;
  } rows[] = {
      {"page-out, loaded", CubeState::kLoaded, {}, pageOut, S_OK, {kPagedOut}},
      {"page-out, not loaded", CubeState::kOnDisk, {}, pageOut, S_OK, {kPagedOut}},
      {"page-in from the files", CubeState::kOnDisk, {}, pageIn, S_OK, {kLoadedFromFiles, kPagedIn}},
      {"page-in, loaded", CubeState::kLoaded, {}, pageIn, S_OK, {}},
      {"page-in, loaded, nothing asked", CubeState::kLoaded, {}, pageInNothingAsked, S_OK, {}},
      {"page-in, inactive", CubeState::kInactive, {}, pageIn, KPL_CUBE_OFFLINE, {}},
      // A load that answers 1 (the loading bit stands for a load elsewhere)
      // is still a page-in, but loaded nothing.
      {"page-in, loading marked", CubeState::kOnDisk, [](CLYRCubeInst& c) { c.ChangeStatus(S::kLoading, 0); },
       pageInNothingAsked, S_OK, {kPagedIn}},
  };
  uint64_t seed = 100;
  for (const Row& row : rows) {
    PublishedCube published = env_.Cube(row.state, ++seed);
    if (row.setup) row.setup(*published.cube.Get());
    const size_t before = env_.Notifications(published.cubeId).size();
    EXPECT_EQ(row.step(*this, *published.cube.Get()), row.result) << row.name;
    std::vector<LONG> told = env_.Notifications(published.cubeId);
    told.erase(told.begin(), told.begin() + static_cast<ptrdiff_t>(before));
    EXPECT_EQ(told, row.notifications) << row.name;
    if (handedOut_) handedOut_->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
    handedOut_ = nullptr;
  }
}

}  // namespace
