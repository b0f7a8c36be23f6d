// The request road from the component's dispatch (state 0x1004 -> 0x1000):
// which requests are linked to a pooled cube, which load it first, which get
// a new job entry or claim the cube for their job, and which are answered
// with a code, over execution type, document data set, user, database
// connections, prompt answers and the state of the cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "tests/support/cube_inst_fixture.h"
#include "tests/support/request_road_fixture.h"

namespace {

using namespace RoadTest;

// Selects the group of checks made after the request. Outcome and code are separate columns
// because kNothing occurs with S_OK as well as with refusals.
enum class Outcome {
  kLinked,            // linked to the cube, which was in memory already
  kLoadedThenLinked,  // the cube was loaded from its files first
  kNewJobEntry,       // a new pool entry for the request's job
  kClaimed,           // the existing cube is claimed for the request's job
  kJobCube,           // a status-class-2 republish: linked and named as the job's cube
  kRefreshClaimed,    // an incremental refresh: linked, and the cube claimed for its job
  kNothing,           // nothing linked, claimed or added
};

// What a request has besides its execution type: flags, status, user,
// prompts, and the manager's option word and flagged definitions.
struct RequestTraits {
  // The rows set these fields with designated initialisers, which C++ accepts only in declaration
  // order. Moving a field breaks rows that name it together with a neighbour.
  LONG reportFlags = 0;
  LONG cubeStatus = 0;
  LONG cubeOptions = 0x1;
  CubeHost::UserSessionFields user = Alice();
  CubeHost::PromptAnswerList prompts = {{u"Region", u"North"}};
  // With 1 the connections take part in the match, with 0 they do not. Bob with login B is linked
  // to the cube under 0 and told it is not published under 1.
  uint32_t optionWord = 0;
  // Decides whether a document data set must match the prompt answers: with South against the
  // published cube it is refused when flagged and linked when not.
  bool flagged = false;
  // Gives the request kConnectionId as its list of connections. The rows that set it also raise
  // cubeOptions from 0x1 to 0x3.
  bool ownConnectionList = false;
  // Becomes the definition id of a cube report and the view report id of the other execution
  // types.
  GUID requested = kReportId;
};

struct Row {
  const char* name;
  LONG executionType;
  // With std::nullopt nothing is published and the pool is empty when the request arrives.
  std::optional<CubeState> cube;  // the published cube of the request's report
  Outcome outcome;
  HRESULT code;
  // Null means that the keys are not looked at, not that none was raised.
  const char* raisedKey;  // the key the code was raised with, or null
  RequestTraits with{};
  // The request's cube counters 8 and 11 afterwards (-1: not looked at).
  LONG connectionCounter = -1;
  // The default of -1 cannot be replaced by 0, because 0 is a value that several rows expect and
  // check.
  LONG usedCounter = -1;
};

constexpr LONG kView = RIValue::kExecutionView;
constexpr LONG kCube = RIValue::kExecutionCubeReport;
constexpr LONG kRefresh = RIValue::kExecutionIncrementalRefresh;
constexpr LONG kDocDS = RIValue::kFlagDocumentDataSet;
// Must differ from the job ids the fixture publishes or holds cubes with, since a claim is
// recognised by this id.
constexpr LONG kRequestJob = 200;
const CubeHost::PromptAnswerList kSouth = {{u"Region", u"South"}};

// Turns a row into the request it describes. Only a cube report names its report as definition;
// views, refreshes and the unserved type 5 name it as the view's report.
CubeHost::ReportInstanceSpec RequestSpec(const Row& row) {
  CubeHost::ReportInstanceSpec spec;
  spec.executionType = row.executionType;
  spec.reportFlags = row.with.reportFlags;
  spec.cubeStatusCode = row.with.cubeStatus;
  spec.cubeOptionFlags = row.with.cubeOptions;
  spec.jobId = kRequestJob;
  spec.user = row.with.user;
  spec.promptAnswers = row.with.prompts;
  if (row.with.ownConnectionList) spec.connectionIds = {kConnectionId};
  if (row.executionType == kCube) {
    spec.definitionId = row.with.requested;
  } else {
    spec.viewReportId = row.with.requested;
  }
  return spec;
}

// Compares the characters, not the pointers, since one side is a std::string. The key may stand
// anywhere in the list, so further recorded keys do no harm.
bool Contains(const std::vector<std::string>& keys, const char* key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

TEST(RequestRoadTableTest, EachRequestIsLinkedLoadedGivenAJobEntryOrAnsweredWithItsCode) {
  // Rows are best read in groups that differ in one trait. Other prompt answers, for example,
  // still link a view to the loaded cube but give a cube report a new job entry. Two numbers at
  // the end of a row are counters 8 and 11: the class-2 republish with its own list expects 2 and
  // 1, the one without a list 1 and 0.
  const Row rows[] = {
      {"view of a loaded cube", kView, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr},
      {"view of a cube on disk", kView, CubeState::kOnDisk, Outcome::kLoadedThenLinked, S_OK, nullptr},
      {"view of an inactive cube", kView, CubeState::kInactive, Outcome::kNothing, KPL_CUBE_OFFLINE, nullptr},
      {"view of a cube being published", kView, CubeState::kBeingPublished, Outcome::kNothing, KPL_CUBE_EXECUTING,
       nullptr},
      {"view of a cube another job republishes", kView, CubeState::kHeldByJob, Outcome::kLinked, S_OK, nullptr},
      {"view of a report never published", kView, CubeState::kLoaded, Outcome::kNothing, KPL_CUBE_NOT_PUBLISHED,
       "KPL_CUBE_NOT_PUBLISHED", {.requested = kUnpublishedReportId}},
      {"view by another user, connections not matched", kView, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr,
       {.user = Bob(kLoginB)}},
      {"view by another user with another login", kView, CubeState::kLoaded, Outcome::kNothing,
       KPL_CUBE_NOT_PUBLISHED, "KPL_CUBE_NOT_PUBLISHED", {.user = Bob(kLoginB), .optionWord = 1}},
      {"view by another user with the same login", kView, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr,
       {.user = Bob(kLoginA), .optionWord = 1}},
      {"view with other prompt answers", kView, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr,
       {.prompts = kSouth}},

      {"cube report, nothing published", kCube, std::nullopt, Outcome::kNewJobEntry, S_OK, nullptr},
      {"cube report, its cube loaded", kCube, CubeState::kLoaded, Outcome::kClaimed, S_OK, nullptr},
      {"cube report, its cube on disk", kCube, CubeState::kOnDisk, Outcome::kClaimed, S_OK, nullptr},
      {"cube report, other prompt answers", kCube, CubeState::kLoaded, Outcome::kNewJobEntry, S_OK, nullptr,
       {.prompts = kSouth}},
      {"cube report by another user, connections not matched", kCube, CubeState::kLoaded, Outcome::kClaimed, S_OK,
       nullptr, {.user = Bob(kLoginB)}},
      {"cube report, connections matched, no own list", kCube, CubeState::kLoaded, Outcome::kNothing, S_OK, nullptr,
       {.optionWord = 1}, 1},
      {"cube report by another user, own list, another login", kCube, CubeState::kLoaded, Outcome::kNewJobEntry,
       S_OK, nullptr, {.cubeOptions = 0x3, .user = Bob(kLoginB), .optionWord = 1, .ownConnectionList = true}},
      {"cube report by another user, own list, the same login", kCube, CubeState::kLoaded, Outcome::kClaimed, S_OK,
       nullptr, {.cubeOptions = 0x3, .user = Bob(kLoginA), .optionWord = 1, .ownConnectionList = true}},
      {"cube report, its cube held by another job", kCube, CubeState::kHeldByJob, Outcome::kNothing,
       KPL_CUBE_EXECUTING_CUBE, "KPL_CUBE_EXECUTING_CUBE"},
      {"cube report, its cube being published", kCube, CubeState::kBeingPublished, Outcome::kNothing,
       KPL_CUBE_EXECUTING_CUBE, "KPL_CUBE_EXECUTING_CUBE"},

      {"document data set, same prompts, flagged", kCube, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr,
       {.reportFlags = kDocDS, .flagged = true, .requested = kDocumentReportId}},
      {"document data set, other prompts, flagged", kCube, CubeState::kLoaded, Outcome::kNothing,
       KPL_CUBE_NOT_PUBLISHED, "KPL_CUBE_NOT_PUBLISHED",
       {.reportFlags = kDocDS, .prompts = kSouth, .flagged = true, .requested = kDocumentReportId}},
      {"document data set, other prompts, not flagged", kCube, CubeState::kLoaded, Outcome::kLinked, S_OK, nullptr,
       {.reportFlags = kDocDS, .prompts = kSouth, .requested = kDocumentReportId}},
      {"document data set of a cube on disk", kCube, CubeState::kOnDisk, Outcome::kLoadedThenLinked, S_OK, nullptr,
       {.reportFlags = kDocDS, .requested = kDocumentReportId}},

      {"republish of status class 2, its cube loaded", kCube, CubeState::kLoaded, Outcome::kJobCube, S_OK, nullptr,
       {.cubeStatus = 2}, 0, 1},
      {"republish of status class 2, nothing published", kCube, std::nullopt, Outcome::kNothing, S_OK, nullptr,
       {.cubeStatus = 2}, 0, 0},
      {"republish of status class 2, publish mode 1", kCube, CubeState::kLoaded, Outcome::kNothing, S_OK, nullptr,
       {.cubeStatus = 2, .requested = kDirectReportId}, 0, 0},
      {"republish of status class 2, connections matched, no own list", kCube, CubeState::kLoaded, Outcome::kNothing,
       S_OK, nullptr, {.cubeStatus = 2, .optionWord = 1}, 1, 0},
      {"republish of status class 2, connections matched, own list", kCube, CubeState::kLoaded, Outcome::kJobCube,
       S_OK, nullptr, {.cubeStatus = 2, .cubeOptions = 0x3, .optionWord = 1, .ownConnectionList = true}, 2, 1},

      {"incremental refresh of a loaded cube", kRefresh, CubeState::kLoaded, Outcome::kRefreshClaimed, S_OK,
       nullptr},
      {"incremental refresh of a cube another job holds", kRefresh, CubeState::kHeldByJob, Outcome::kNothing,
       KPL_CUBE_EXECUTING_CUBE, "KPL_CUBE_EXECUTING_CUBE"},
      {"incremental refresh of a report never published", kRefresh, std::nullopt, Outcome::kNothing,
       KPL_CUBE_NOT_PUBLISHED, "KPL_CUBE_NOT_PUBLISHED"},

      {"an execution type the road does not serve", 5, CubeState::kLoaded, Outcome::kNothing,
       MakeHResult(0x80041039u), nullptr},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new environment for each row keeps claims, flags and loaded data of one row out of the
    // next.
    RoadEnvironment road;
    // The recorder takes the catalogue's place and has to be set before the request is processed,
    // because it sees only the keys raised from then on.
    auto keys = std::make_shared<CubeInstTest::KeyRecorder>();
    ModuleGlobalsHolder::Get()->ComError().SetCatalogue(keys);
    RoadManager& manager = road.Manager();
    manager.SetOptionWord(row.with.optionWord);
    // The row for the unpublished report publishes a cube of kReportId instead. The pool is then
    // not empty, and the refusal shows that a cube of another report is not taken.
    const GUID published = row.with.requested == kUnpublishedReportId ? kReportId : row.with.requested;
    if (row.with.flagged) manager.FlagDefinition(published);
    std::optional<PublishedCube> cube;
    if (row.cube) cube = road.Publish({.definitionId = published, .state = *row.cube});
    // Has to be read before the request: afterwards the data is in memory for kLinked and
    // kLoadedThenLinked alike, and the two could not be told apart.
    const bool loadedBefore = cube && RoadEnvironment::LoadedData(*cube->cube.Get()) != nullptr;
    const int32_t poolBefore = manager.PoolCount();

    auto request = road.Request(RequestSpec(row));
    // The request enters through the server's dispatch, not the manager's method. The state moves
    // on to kStateCubeProcessed for refused requests too, so the state alone does not tell
    // success; the code does.
    EXPECT_EQ(road.Server().ProcessReportInstance(request.Get()), row.code);
    EXPECT_EQ(request->StateCode(), RIValue::kStateCubeProcessed);
    if (row.raisedKey != nullptr) {
      EXPECT_TRUE(Contains(keys->Keys(), row.raisedKey));
    }

    const auto linked = RoadEnvironment::LinkedData(*request.Get());
    const uint32_t status = cube ? cube->cube->GetStatusWord() : 0;
    // Both halves are needed. The status bit alone could have been set by another job, and the job
    // id alone would not show that publishing is under way. Without a cube the result is false.
    const bool claimedForRequest = cube && (status & CubeInstStatus::kBeingPublished) != 0 &&
                                   cube->cube->GetField(&ZrCOMShared::CubeInfoRecord::lastUpdateJobId) == kRequestJob;
    switch (row.outcome) {
      case Outcome::kLinked:
      case Outcome::kLoadedThenLinked:
      case Outcome::kRefreshClaimed:
        // A failed ASSERT leaves the whole test, so the remaining rows are not run; a failed
        // EXPECT goes on to the next check. ASSERT is used where the following lines would
        // dereference or index something that is not there.
        ASSERT_TRUE(cube);
        // Both sides are booleans: for a cube on disk they are false and false, for a loaded one
        // true and true.
        EXPECT_EQ(loadedBefore, row.outcome != Outcome::kLoadedThenLinked);
        ASSERT_EQ(linked.size(), 1u);
        // The link must be to the cube's own data object; the next line then compares its content
        // with what the publishing job produced.
        EXPECT_EQ(linked[0], RoadEnvironment::LoadedData(*cube->cube.Get()));
        EXPECT_EQ(*linked[0]->Table(), *cube->job->Table());
        EXPECT_EQ(request->LinkedCubeInstanceId(), cube->cubeId);
        // The three outcomes share their checks up to here. Only the refresh also claims the cube
        // for job 200; a view or document data set must leave it unclaimed.
        EXPECT_EQ(claimedForRequest, row.outcome == Outcome::kRefreshClaimed);
        {
          // The admin look-up by cube instance id finds the same data.
          ZrCOM::ComPtr<ICLYRReportInstance> byId;
          EXPECT_EQ(RequestRoad::GetCubeInstance(manager, cube->cubeId, GUID_NULL, byId.Receive()), S_OK);
          EXPECT_EQ(byId.Get(), cube->cube->GetLoadedReportInstanceRaw());
          // Gives back the use that the look-up counted. Without it the check for 0 users at the
          // end of the loop would fail because of the test and not the road.
          if (byId) byId->AddToCounter(RIValue::kCounterDataUsers, -1);
        }
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        break;
      case Outcome::kNewJobEntry: {
        // The entry is added next to an existing cube, not in its place: with one cube published
        // for other prompt answers the pool goes from 1 to 2.
        EXPECT_EQ(manager.PoolCount(), poolBefore + 1);
        // The road writes the new entry's id into the request, and this is how the test finds the
        // entry in the pool.
        const GUID entryId = request->CubeInstanceId();
        EXPECT_NE(entryId, GUID_NULL);
        if (cube) {
          EXPECT_NE(entryId, cube->cubeId);
        }
        const auto entry = manager.PoolEntry(entryId);
        ASSERT_TRUE(entry && entry->GetInstance());
        EXPECT_NE(entry->GetInstance()->GetStatusWord() & CubeInstStatus::kBeingPublished, 0u);
        // The entry refers to the request itself as its publishing job, and no data is linked
        // because the cube has still to be built.
        EXPECT_EQ(entry->GetInstance()->GetPublishingReportInstanceRaw(), request.Get());
        EXPECT_TRUE(linked.empty());
        break;
      }
      case Outcome::kClaimed:
        ASSERT_TRUE(cube);
        // In contrast to a new job entry the pool does not grow: the request takes over the
        // existing cube's id, and the cube now names this request as its publisher.
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        EXPECT_EQ(request->CubeInstanceId(), cube->cubeId);
        EXPECT_TRUE(claimedForRequest);
        EXPECT_EQ(cube->cube->GetPublishingReportInstanceRaw(), request.Get());
        break;
      case Outcome::kJobCube:
        ASSERT_TRUE(cube);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_EQ(linked[0], RoadEnvironment::LoadedData(*cube->cube.Get()));
        // Here the cube's id is checked as the job's own cube id, whereas the linked outcomes
        // check the linked cube id. The cube is used but not claimed, so its status must not show
        // job 200 as publishing.
        EXPECT_EQ(request->CubeInstanceId(), cube->cubeId);
        EXPECT_FALSE(claimedForRequest);
        break;
      case Outcome::kNothing:
        // Covers refusals and the S_OK rows in which the road passes the request on untouched:
        // neither id is set, the pool keeps its size and an existing cube is not claimed.
        EXPECT_TRUE(linked.empty());
        EXPECT_EQ(request->CubeInstanceId(), GUID_NULL);
        EXPECT_EQ(request->LinkedCubeInstanceId(), GUID_NULL);
        EXPECT_EQ(manager.PoolCount(), poolBefore);
        EXPECT_FALSE(claimedForRequest);
        break;
    }
    if (row.connectionCounter >= 0) {
      EXPECT_EQ(request->Counter(8), row.connectionCounter);
    }
    if (row.usedCounter >= 0) {
      EXPECT_EQ(request->Counter(11), row.usedCounter);
    }
    // Every use of a cube's data the road took is given back.
    if (cube && RoadEnvironment::LoadedData(*cube->cube.Get()) != nullptr) {
      // Holds for refused requests as well. It is skipped when there is no cube or its data is not
      // in memory, as there is then no counter to read.
      EXPECT_EQ(RoadEnvironment::LoadedData(*cube->cube.Get())->Counter(RIValue::kCounterDataUsers), 0);
    }
  }
}

}  // namespace
