// The pool entry a cube report's job publishes into: a new report gets a new
// entry at all three look-up levels, a pooled cube is claimed, an entry whose
// cube left the pool is replaced, a look-up-only call names what it finds,
// and the refusals carry their codes and texts.
#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "tests/support/job_entry_fixture.h"

namespace {

using namespace RoadTest;
using namespace JobEntryTest;

// The top bit is clear, so FAILED() is false for this code; a caller that tests only for failure
// would take it for success.
constexpr HRESULT kNoCubeWanted = 0x33E;

// What the pool holds for the report before the call. kStale leaves the look-up item in place
// while its cube is gone from the pool.
enum class Pooled { kNone, kLoaded, kHeldByJob, kInactive, kStale };
// kClaimed and kLookedUp both name the published cube; they differ in whether the call marks it as
// being published.
enum class Outcome { kNewEntry, kClaimed, kLookedUp, kNothing };

struct Row {
  const char* name;
  Pooled pooled;
  LONG cubeOptions;
  bool lookupOnly;
  bool remoteRetry;
  HRESULT code;
  Outcome outcome;
  std::u16string textStart;  // start of the raised message; empty: none raised
  // A claim: the job's count of cube uses and its links to the cube's data.
  LONG cubeUsed = 0;
  // Both counts are compared for kClaimed rows only, so the other rows leave them at zero.
  size_t links = 0;
};

TEST(JobEntryTest, EachBranchMakesClaimsFindsOrRefusesTheEntry) {
  const Row rows[] = {
      {"a new report gets a new entry", Pooled::kNone, 0x1, false, false, S_OK, Outcome::kNewEntry, u""},
      {"the alternative cube option calls for a cube too", Pooled::kNone, 0x80000, false, false, S_OK,
       Outcome::kNewEntry, u""},
      {"no cube option: no cube wanted", Pooled::kNone, 0x0, false, false, kNoCubeWanted, Outcome::kNothing, u""},
      {"bit 7 without bit 0: no cube wanted", Pooled::kNone, 0x80, false, false, kNoCubeWanted, Outcome::kNothing,
       u""},
      {"a remote retry goes on without the option", Pooled::kNone, 0x0, false, true, S_OK, Outcome::kNewEntry, u""},
      // Data ready counts one use, the link to the cube's data another.
      {"a pooled cube is claimed", Pooled::kLoaded, 0x1, false, false, S_OK, Outcome::kClaimed, u"", 2, 1},
      // An inactive cube is not handed out, so nothing links to it.
      {"an inactive cube is claimed for its republish", Pooled::kInactive, 0x1, false, false, S_OK,
       Outcome::kClaimed, u"", 1, 0},
      {"an entry whose cube left the pool is replaced", Pooled::kStale, 0x1, false, false, S_OK, Outcome::kNewEntry,
       u""},
      {"look-up only names the pooled cube", Pooled::kLoaded, 0x0, true, false, S_OK, Outcome::kLookedUp, u""},
      {"look-up only finds nothing for a new report", Pooled::kNone, 0x0, true, false, S_FALSE, Outcome::kNothing,
       u""},
      {"look-up only finds nothing behind a stale entry", Pooled::kStale, 0x0, true, false, S_FALSE,
       Outcome::kNothing, u""},
      {"a cube another job holds", Pooled::kHeldByJob, 0x1, false, false, KPL_CUBE_EXECUTING_CUBE, Outcome::kNothing,
       u"Sales|900"},
  };
  // Each row builds its own environment, so no pool, look-up or name entry carries over to the
  // next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RoadEnvironment road;
    ShowArguments();
    RoadManager& manager = road.Manager();
    PublishedCube published;
    switch (row.pooled) {
      case Pooled::kNone:
        break;
      case Pooled::kLoaded:
        published = road.Publish({});
        break;
      case Pooled::kHeldByJob:
        published = road.Publish({.state = CubeState::kHeldByJob});
        break;
      case Pooled::kInactive:
        published = road.Publish({.state = CubeState::kInactive});
        break;
      case Pooled::kStale:
        published = road.Publish({.state = CubeState::kOnDisk});
        // Only the pool entry is removed, which leaves the look-up item pointing at a cube id that
        // the pool no longer knows.
        ASSERT_EQ(manager.poolTable_->Remove(published.cubeId, nullptr), 0);
        break;
    }
    // The baselines are read after the set-up, since publishing a cube may already have moved
    // them; the checks below compare differences.
    const int32_t poolBefore = manager.PoolCount();
    const int32_t countBefore = ManagerNames::CubeCount(manager);
    const int64_t counterBefore = CubeCountCounter();
    // Drops any error text the set-up left on this thread, so the text read after the call belongs
    // to the call.
    ComponentTest::TakeThreadError();

    auto job = road.Request(JobSpec(200, row.cubeOptions));
    LONG holder = -1;
    EXPECT_EQ(manager.CreateEntryForJob(job.Get(), &holder, row.lookupOnly, row.remoteRetry), row.code);
    const std::u16string text = ComponentTest::TakeThreadError().description;
    // Compares a prefix only, so an empty textStart matches whatever was raised; the next check
    // therefore demands an empty text for refusals that expect none.
    EXPECT_EQ(text.substr(0, row.textStart.size()), row.textStart);
    if (FAILED(row.code) && row.textStart.empty()) {
      EXPECT_EQ(text, u"");
    }
    if (row.pooled == Pooled::kHeldByJob) {
      EXPECT_EQ(holder, 900);
    }

    const GUID named = job->CubeInstanceId();
    switch (row.outcome) {
      case Outcome::kNewEntry: {
        EXPECT_EQ(manager.PoolCount(), poolBefore + 1);
        EXPECT_EQ(ManagerNames::CubeCount(manager), countBefore + 1);
        EXPECT_EQ(CubeCountCounter(), counterBefore + 1);
        EXPECT_NE(named, GUID_NULL);
        // For a stale entry this shows that the job got a fresh id and not that of the lost cube.
        EXPECT_NE(named, published.cubeId);
        EXPECT_EQ(manager.FirstLevel2Cube(kReportId), named);
        // The count stays at one for a stale entry too: the new item takes the place of the old
        // one and does not join it.
        EXPECT_EQ(manager.LookupEntryCount(kReportId), 1u);
        const auto entry = manager.PoolEntry(named);
        ASSERT_TRUE(entry);
        EXPECT_NE(entry->GetInstance()->GetStatusWord() & CubeInstStatus::kBeingPublished, 0u);
        // Remove doubles as the membership test: it succeeds only if the entry was listed under
        // the report's name.
        EXPECT_TRUE(ManagerNames::Of(manager).Remove(u"Sales", entry.Get()));
        break;
      }
      case Outcome::kClaimed:
        EXPECT_EQ(named, published.cubeId);
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        // The bit is read from the cube published in the set-up, so the claim marked that very
        // object and made no second one.
        EXPECT_EQ(published.cube->GetStatusWord() & CubeInstStatus::kBeingPublished, CubeInstStatus::kBeingPublished);
        EXPECT_EQ(job->Counter(11), row.cubeUsed);
        EXPECT_EQ(RoadEnvironment::LinkedData(*job.Get()).size(), row.links);
        break;
      case Outcome::kLookedUp:
        EXPECT_EQ(named, published.cubeId);
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        // A look-up must leave the bit clear, or the cube would seem held by a job that never
        // meant to publish into it.
        EXPECT_EQ(published.cube->GetStatusWord() & CubeInstStatus::kBeingPublished, 0u);
        break;
      case Outcome::kNothing:
        // This holds for the cube held by another job as well: the call reports the holder, but
        // the refused job is not given the cube's id.
        EXPECT_EQ(named, GUID_NULL);
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        EXPECT_EQ(CubeCountCounter(), counterBefore);
        break;
    }
  }
}

TEST(JobEntryTest, AClaimOfARenamedReportRenamesTheCubeAndMovesItInTheNameList) {
  RoadEnvironment road;
  const PublishedCube published = road.Publish({});
  const auto entry = road.Manager().PoolEntry(published.cubeId);
  published.cube->SetName(u"Old sales");
  CubeNameList& names = ManagerNames::Of(road.Manager());
  // Lists the cube under its old name, so that the claim has an item to move.
  ASSERT_TRUE(names.Insert(u"Old sales", entry.Get(), false));

  auto job = road.Request(JobSpec(200));
  ASSERT_EQ(road.Manager().CreateEntryForJob(job.Get(), nullptr, false, false), S_OK);
  EXPECT_EQ(published.cube->GetField(&ZrCOMShared::CubeInfoRecord::name), u"Sales");
  // The first Remove must fail and the second succeed; together they show that the item was moved,
  // not copied.
  EXPECT_FALSE(names.Remove(u"Old sales", entry.Get()));
  EXPECT_TRUE(names.Remove(u"Sales", entry.Get()));
}

TEST(JobEntryTest, AJobThatNamesAnotherEntryAlreadyKeepsNoNewEntryAndLeavesAClaimedCubeItsData) {
  const GUID otherEntry = ZrCOM::MakeGuid("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
  {
    SCOPED_TRACE("new entry");
    RoadEnvironment road;
    auto spec = JobSpec(200);
    // The job already carries an id, so it cannot take on that of the entry the call makes or
    // claims, and the call has to undo its work.
    spec.cubeInstanceId = otherEntry;
    auto job = road.Request(spec);
    EXPECT_EQ(road.Manager().CreateEntryForJob(job.Get(), nullptr, false, false), RequestRoad::kEntryNotAdded);
    EXPECT_EQ(road.Manager().PoolCount(), 0);
  }
  {
    SCOPED_TRACE("claimed cube");
    RoadEnvironment road;
    const PublishedCube published = road.Publish({});
    auto spec = JobSpec(200);
    spec.cubeInstanceId = otherEntry;
    auto job = road.Request(spec);
    EXPECT_EQ(road.Manager().CreateEntryForJob(job.Get(), nullptr, false, false), RequestRoad::kEntryNotAdded);
    // Undoing a claim differs from undoing a new entry: the cube was there before the job, so it
    // stays pooled with its data ready and only loses the being-published mark.
    EXPECT_TRUE(road.Manager().PoolEntry(published.cubeId));
    const uint32_t status = published.cube->GetStatusWord();
    EXPECT_EQ(status & CubeInstStatus::kBeingPublished, 0u);
    EXPECT_NE(status & CubeInstStatus::kDataReady, 0u);
  }
}

TEST(JobEntryTest, ConnectionAwareMatchingCountsAJobWithoutItsOwnConnectionsAndEndsThere) {
  const struct {
    LONG cubeOptions;
    LONG counter;
    int32_t entries;
  } cases[] = {{0x1, 1, 0}, {0x3, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cubeOptions);
    RoadEnvironment road;
    road.Manager().SetOptionWord(0x1);
    auto job = road.Request(JobSpec(200, c.cubeOptions));
    EXPECT_EQ(road.Manager().CreateEntryForJob(job.Get(), nullptr, false, false), S_OK);
    EXPECT_EQ(job->Counter(8), c.counter);
    EXPECT_EQ(road.Manager().PoolCount(), c.entries);
  }
}

TEST(JobEntryTest, TheCubeLimitRefusesTheEntryAndEntersNothing) {
  RoadEnvironment road;
  // A limit of 0 refuses even the first cube, so no cube has to be published to reach it.
  road.Manager().SetMaxCubeCount(0);
  auto job = road.Request(JobSpec(200));
  EXPECT_EQ(road.Manager().CreateEntryForJob(job.Get(), nullptr, false, false), KPL_CUBE_EXCEED_MAX_COUNT);
  EXPECT_EQ(road.Manager().PoolCount(), 0);
  EXPECT_EQ(road.Manager().LookupEntryCount(kReportId), 0u);
  // The limit is still 0 here, yet the null job yields E_INVALIDARG: the argument's code wins over
  // that of the limit.
  EXPECT_EQ(road.Manager().CreateEntryForJob(nullptr, nullptr, false, false), E_INVALIDARG);
}

}  // namespace
