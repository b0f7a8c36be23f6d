// Retrieving a pooled cube for a report: the data-version check, the
// metadata check (only a definition that is gone deletes the cube), the
// gate's refusals raised under the key "hr" with their arguments, the
// unchecked retrieval, hit counting and the least-recently-used order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CubeServer/include/host/object_source.h"
#include "CubeServer/include/host/report_definition.h"
#include "CubeServer/include/status_codes.h"
#include "host/statistics_sink.h"
#include "tests/support/cube_paging_fixture.h"
#include "tests/support/definition_check_cases.h"

namespace {

using namespace PagingTest;

constexpr LONG kRetrieveUnchecked = 0x80000;

class CubeRetrieveTest : public ::testing::Test {
 public:
  ~CubeRetrieveTest() override {
    env_.Host().Calls().ClearFailures();
    GiveBack();
  }
  HRESULT Retrieve(CLYRCubeInst& cube, GUID* version = nullptr, LONG options = 0, bool recordStatistics = false) {
    GiveBack();
    return env_.Manager().RetrieveCubeInst(env_.Objects(), &cube, version, handedOut_.Receive(), recordStatistics,
                                           options, 0x40000);
  }
  void GiveBack() {
    if (handedOut_) handedOut_->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
    handedOut_ = nullptr;
  }
  void RedefineReport(LONG state) {
    CubeHost::ReportDefinitionFields definition;
    definition.info.id = kReportId;
    definition.info.name = u"Sales";
    definition.state = state;
    env_.Host().AddDefinition(std::move(definition));
  }

  PagingEnvironment env_;
  ZrCOM::ComPtr<ICLYRReportInstance> handedOut_;
};

TEST_F(CubeRetrieveTest, TheNullDataVersionAcceptsAnyOtherVersionsMustMatch) {
  PublishedCube published = env_.Cube(CubeState::kOnDisk, 3);
  const GUID own = ZrCOM::MakeGuid("A1B2C3D4-E5F6-4708-9A1B-2C3D4E5F6071");
  published.cube->SetField(&CubeInfoRecord::dataVersionId, own);
  struct Row {
    const char* name;
    GUID asked;
    HRESULT result;
  } rows[] = {
      {"null", GUID_NULL, S_OK},
      {"the cube's own", own, S_OK},
      {"another", ZrCOM::MakeGuid("0F1E2D3C-4B5A-4968-8776-655443322110"), KPL_CUBEENTRY_NOT_FOUND},
  };
  for (const Row& row : rows) {
    GUID version = row.asked;
    EXPECT_EQ(Retrieve(*published.cube.Get(), &version), row.result) << row.name;
    EXPECT_EQ(static_cast<bool>(handedOut_), row.result == S_OK) << row.name;
    EXPECT_EQ(version, row.result == S_OK ? own : row.asked) << row.name;
  }
  // Looked up by id, the same.
  GUID other = rows[2].asked;
  EXPECT_EQ(env_.Manager().GetCubeInst(published.cubeId, &other, handedOut_.Receive(), false, 0, 0),
            KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_EQ(env_.Manager().GetCubeInst(ZrCOM::MakeGuid("11111111-2222-4333-8444-555555555555"), nullptr,
                                       handedOut_.Receive(), false, 0, 0),
            KPL_CUBEENTRY_NOT_FOUND);
}

// Only a definition that is gone (its state says so, or the metadata no
// longer knows it) deletes the cube; any other failure of the check, E_FAIL
// included, fails the retrieval with its code and keeps the cube and its
// files.
TEST_F(CubeRetrieveTest, OnlyAGoneDefinitionDeletesTheCube) {
  uint64_t seed = 10;
  for (const DefinitionCheck::Case& row : DefinitionCheck::kCases) {
    PublishedCube published = env_.Cube(CubeState::kOnDisk, ++seed);
    RedefineReport(row.definitionState);
    DefinitionCheck::InjectFailure(row, env_.Host().Calls());
    EXPECT_EQ(Retrieve(*published.cube.Get()), row.retrieval) << row.name;
    env_.Host().Calls().ClearFailures();
    RedefineReport(0);
    EXPECT_EQ(static_cast<bool>(env_.Manager().PoolEntry(published.cubeId)), !row.gone) << row.name;
    EXPECT_EQ(env_.CubeFileExists(published.cubeId), !row.gone) << row.name;
    EXPECT_EQ(env_.InfoFileExists(published.cubeId), !row.gone) << row.name;
  }
}

// A definition that is gone takes the cube out with its files, its memory
// and its place in the loaded-cube list, and the change listeners hear of
// it (a project without cluster service ends the announced deletion before
// the notification).
TEST_F(CubeRetrieveTest, ACubeWhoseDefinitionIsGoneLeavesWithItsFilesAndIsAnnounced) {
  PublishedCube published = env_.Cube(CubeState::kLoaded, 30);
  RedefineReport(DefinitionValue::kStateInvalid);
  EXPECT_EQ(Retrieve(*published.cube.Get()), KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_FALSE(env_.Manager().PoolEntry(published.cubeId));
  EXPECT_FALSE(env_.CubeFileExists(published.cubeId));
  EXPECT_FALSE(env_.InfoFileExists(published.cubeId));
  EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), 0);
  EXPECT_TRUE(PagingFields::LoadedList(env_.Manager()).empty());
  bool listened = false;
  for (const auto& change : env_.Host().ChangeListener()->Changes()) {
    listened = listened || (change.cubeId == published.cubeId && change.operation == CubeChange::kDeleted);
  }
  EXPECT_TRUE(listened);
}

// The gate's refusals are raised under "hr" with the arguments of their own
// messages: the name and the job that publishes, or the name and the
// cube's locales.
TEST_F(CubeRetrieveTest, RefusalsAreRaisedWithTheirArguments) {
  struct Row {
    const char* name;
    CubeState state;
    HRESULT result;
    std::function<std::u16string(CLYRCubeInst&)> description;
  } rows[] = {
      {"inactive", CubeState::kInactive, KPL_CUBE_OFFLINE,
       [](CLYRCubeInst& c) {
         std::u16string names;
         c.GetLocaleNames(names, 0);
         return c.GetField(&CubeInfoRecord::name) + u"|" + names;
       }},
      {"being published", CubeState::kBeingPublished, KPL_CUBE_EXECUTING,
       [](CLYRCubeInst& c) {
         return c.GetField(&CubeInfoRecord::name) + u"|" +
                ZrBase::UTF8ToWideChar(std::to_string(c.GetField(&CubeInfoRecord::lastUpdateJobId)));
       }},
  };
  uint64_t seed = 50;
  for (const Row& row : rows) {
    PublishedCube published = env_.Cube(row.state, ++seed);
    env_.Keys().Clear();
    EXPECT_EQ(Retrieve(*published.cube.Get()), row.result) << row.name;
    EXPECT_EQ(env_.Keys().Keys(), (std::vector<std::string>{"hr"})) << row.name;
    EXPECT_EQ(ComponentTest::TakeThreadError().description, row.description(*published.cube.Get())) << row.name;
    EXPECT_TRUE(env_.Manager().PoolEntry(published.cubeId)) << row.name;
  }
}

// Unchecked, the cube's state goes to the caller alone: nothing is
// installed in the pooled cube; a foreign cube whose host is down is not
// found.
TEST_F(CubeRetrieveTest, AnUncheckedRetrievalLoadsForTheCallerAlone) {
  PublishedCube published = env_.Cube(CubeState::kOnDisk, 70);
  CLYRCubeInst& cube = *published.cube.Get();
  EXPECT_EQ(Retrieve(cube, nullptr, kRetrieveUnchecked), S_OK);
  EXPECT_TRUE(handedOut_);
  EXPECT_FALSE(IsLoaded(cube));
  EXPECT_EQ(cube.GetLoadedReportInstanceRaw(), nullptr);
  EXPECT_EQ(PagingFields::MemoryUsageKB(env_.Manager()), 0);

  ASSERT_EQ(cube.InitFromCubeInfo(published.cubeId, env_.Manager().CubeDirectory(), nullptr), S_OK);
  cube.ChangeStatus(S::kActive | S::kDataReady | S::kFilesWritten, 0);
  EXPECT_EQ(Retrieve(cube, nullptr, kRetrieveUnchecked), KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_FALSE(handedOut_);
}

TEST_F(CubeRetrieveTest, ARetrievalCountsAHitAndMovesTheCubeToTheBackOfTheLoadedList) {
  PublishedCube first = env_.Cube(CubeState::kLoaded, 80);
  PublishedCube second = env_.Cube(CubeState::kLoaded, 81);
  ASSERT_EQ(PagingFields::LoadedList(env_.Manager()),
            (std::vector<CLYRCubeInst*>{first.cube.Get(), second.cube.Get()}));
  const LONG hits = first.cube->GetField(&CubeInfoRecord::totalHitCount);

  ScopedCaller caller(env_.Host(), Alice());
  EXPECT_EQ(Retrieve(*first.cube.Get(), nullptr, 0, true), S_OK);
  EXPECT_EQ(first.cube->GetField(&CubeInfoRecord::totalHitCount), hits + 1);
  EXPECT_EQ(PagingFields::LoadedList(env_.Manager()),
            (std::vector<CLYRCubeInst*>{second.cube.Get(), first.cube.Get()}));
  // Without statistics no hit is counted.
  EXPECT_EQ(Retrieve(*first.cube.Get()), S_OK);
  EXPECT_EQ(first.cube->GetField(&CubeInfoRecord::totalHitCount), hits + 1);
}

// An instance that a cluster change replaced in the pool gives its memory
// back; one the pool still holds is left alone.
TEST_F(CubeRetrieveTest, AReplacedInstanceIsResetAndRefunded) {
  PublishedCube published = env_.Cube(CubeState::kLoaded, 90);
  RoadManager& manager = env_.Manager();
  const ZrBase::SmartPtrI<CubeInfo> entry = manager.PoolEntry(published.cubeId);
  ASSERT_TRUE(entry);
  const int64_t sizeKB = published.cube->GetField(&CubeInfoRecord::sizeKB);

  manager.hReleaseReplacedInstance(published.cubeId, entry.Get(), manager.poolTable_.Get());
  EXPECT_TRUE(IsLoaded(*published.cube.Get()));
  EXPECT_EQ(PagingFields::MemoryUsageKB(manager), sizeKB);

  CubeInfo* removed = nullptr;
  ASSERT_EQ(manager.poolTable_->Remove(published.cubeId, &removed), 0);
  const auto released = ZrBase::AttachPtr(removed);
  manager.hReleaseReplacedInstance(published.cubeId, entry.Get(), manager.poolTable_.Get());
  EXPECT_FALSE(IsLoaded(*published.cube.Get()));
  EXPECT_EQ(PagingFields::MemoryUsageKB(manager), 0);
  EXPECT_TRUE(PagingFields::LoadedList(manager).empty());
}

// The statistics sink hears a counted retrieval and the page-in it needed,
// both with the caller's two session ids, and a page-out with the ids its
// caller gave (none).
TEST_F(CubeRetrieveTest, StatisticsCarryTheCallersSessionIds) {
  auto sink = CubeHost::MakeHostObject<CubeHost::StatisticsSink>(env_.Host().SharedCalls());
  PagingFields::SetStatisticsSink(env_.Manager(), sink->Unknown());
  CubeHost::UserSessionFields user = Alice();
  user.secondId = ZrCOM::MakeGuid("C0FFEE00-1234-4567-89AB-CDEF01234567");
  PublishedCube published = env_.Cube(CubeState::kOnDisk, 95);
  {
    ScopedCaller caller(env_.Host(), user);
    EXPECT_EQ(Retrieve(*published.cube.Get(), nullptr, 0, true), S_OK);
    EXPECT_EQ(env_.Manager().PageOutCubeInst(published.cube.Get()), S_OK);
  }
  struct Expected {
    LONG eventCode;
    GUID context;
    GUID value;
  } expected[] = {
      {0x90000, user.userId, user.secondId},
      {0x40000, user.userId, user.secondId},
      {0xA0000, GUID_NULL, GUID_NULL},
  };
  std::vector<CubeHost::CubeStatisticsRecord> records;
  for (const auto& record : sink->Records()) {
    if (record.cubeId == published.cubeId) records.push_back(record);
  }
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t n = 0; n < records.size(); ++n) {
    EXPECT_EQ(records[n].eventCode, expected[n].eventCode) << n;
    EXPECT_EQ(records[n].context, expected[n].context) << n;
    EXPECT_EQ(records[n].value, expected[n].value) << n;
    EXPECT_LE(records[n].start, records[n].end) << n;
  }
}

}  // namespace
