// The request road's edges: a view that names its cube by id is linked to it
// (loading it) without key matching; a look-up entry whose cube left the
// pool is erased on the way; the texts of the refusals; the admin look-ups;
// the pool entry at the project's cube limit.
#include <gtest/gtest.h>

#include "CubeServer/component/module_globals.h"
#include "CubeServer/component/module_statics.h"
#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "platform/base/guid_text.h"
#include "platform/resource/message_catalogue.h"
#include "tests/support/request_road_fixture.h"

namespace {

using namespace RoadTest;

// Every message shows its first two arguments as "a|b".
class ArgumentCatalogue : public ZrResource::MessageCatalogue {
 public:
  // The code, the language and the key are ignored, so a description read in these tests depends
  // only on the arguments a refusal was raised with and their order, not on the wording of a real
  // message.
  bool GetMessageTemplate(HRESULT, ZrResource::LanguageID, std::string_view, std::u16string& text) const override {
    text = u"%1|%2";
    return true;
  }
};

// gtest builds a new fixture object for each TEST_F, so pool, look-up entries and cube limit start
// afresh in each test.
class RequestRoadLinkTest : public ::testing::Test {
 protected:
  // The member road_ is constructed before this body runs, so the catalogue is set on top of
  // whatever the environment has set up. The table of refusals keeps the same order by hand:
  // environment first, catalogue second.
  RequestRoadLinkTest() {
    ModuleGlobalsHolder::Get()->ComError().SetCatalogue(std::make_shared<ArgumentCatalogue>());
  }

  // Builds a view request without prompt answers. With the default GUID_NULL no cube id is set,
  // which leaves the report id as the way to a cube. The inner check is an EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  ZrCOM::ComPtr<CubeHost::ReportInstance> View(const GUID& reportId, const GUID& linkedCube = GUID_NULL) {
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = RIValue::kExecutionView;
    spec.viewReportId = reportId;
    spec.user = Alice();
    auto view = road_.Request(spec);
    if (linkedCube != GUID_NULL) {
      EXPECT_EQ(view->SetLinkedCubeInstanceId(linkedCube), S_OK);
    }
    return view;
  }
  // The request carries the report both as its definition and as its view report, and the Region
  // answer North. The job id is the caller's, so each test can tell its own job from the one that
  // holds a cube.
  ZrCOM::ComPtr<CubeHost::ReportInstance> CubeReport(LONG jobId, LONG executionType = RIValue::kExecutionCubeReport) {
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = executionType;
    spec.cubeOptionFlags = 0x1;
    spec.definitionId = kReportId;
    spec.viewReportId = kReportId;
    spec.jobId = jobId;
    spec.user = Alice();
    spec.promptAnswers = {{u"Region", u"North"}};
    return road_.Request(spec);
  }

  RoadEnvironment road_;
};

TEST_F(RequestRoadLinkTest, AViewNamingAnUnloadedCubeLoadsItAndIsAnsweredFromIt) {
  const PublishedCube published = road_.Publish({.state = CubeState::kOnDisk});
  // Without this precondition the pointer found after the request would not prove that the request
  // did the loading.
  ASSERT_EQ(RoadEnvironment::LoadedData(*published.cube.Get()), nullptr);
  // The view's own report has no cube: only the id can lead to this one.
  auto view = View(kUnpublishedReportId, published.cubeId);
  EXPECT_EQ(road_.Manager().ProcessCubeReport(view.Get(), nullptr), S_OK);

  CubeHost::ReportInstance* data = RoadEnvironment::LoadedData(*published.cube.Get());
  ASSERT_NE(data, nullptr);
  // The view must share the very object the cube holds, not a copy, so pointers are compared here.
  // The table on the next line is compared by value, since the loaded data is a different object
  // from the publishing job's.
  EXPECT_EQ(RoadEnvironment::LinkedData(*view.Get()), std::vector<CubeHost::ReportInstance*>{data});
  EXPECT_EQ(*data->Table(), *published.job->Table());
  // Loading and linking may take uses of the data while the request runs, but the count has to be
  // back at 0 when it returns.
  EXPECT_EQ(data->Counter(RIValue::kCounterDataUsers), 0);
  EXPECT_EQ(published.cube->GetField(&ZrCOMShared::CubeInfoRecord::hitCount), 1);
}

// An id that is not in the pool is no error: the road goes on to match the report as if no id had
// been given. The view therefore asks for kReportId, which does have a cube.
TEST_F(RequestRoadLinkTest, AViewNamingNoPooledCubeIsMatchedByItsKeys) {
  const PublishedCube published = road_.Publish({});
  auto view = View(kReportId, ZrCOM::MakeGuid("CDA5E709-14B6-4DDF-A7AC-05E6F4B398FA"));
  EXPECT_EQ(road_.Manager().ProcessCubeReport(view.Get(), nullptr), S_OK);
  EXPECT_EQ(RoadEnvironment::LinkedData(*view.Get()),
            std::vector<CubeHost::ReportInstance*>{RoadEnvironment::LoadedData(*published.cube.Get())});
}

TEST_F(RequestRoadLinkTest, AnEntryWhoseCubeLeftThePoolIsErasedAndTheNextPromptAnswersAreTried) {
  const PublishedCube north = road_.Publish({.prompts = {{u"Region", u"North"}}});
  // The two cubes differ in their Region answer, so one report gets two look-up entries, the count
  // of 2 checked below.
  const PublishedCube south = road_.Publish({.prompts = {{u"Region", u"South"}}, .seed = 2});
  RoadManager& manager = road_.Manager();
  // Which of the two cubes comes first is asked for, not assumed. If it is north, north is removed
  // and south must answer the view; otherwise it is the other way round.
  const GUID gone = manager.FirstLevel2Cube(kReportId);
  const PublishedCube& kept = gone == north.cubeId ? south : north;
  // Removing straight from the pool table bypasses the look-up side, which still has 2 entries
  // afterwards. That leaves one entry pointing at a cube that is gone, the state the request has
  // to cope with.
  ASSERT_EQ(manager.poolTable_->Remove(gone, nullptr), 0);
  ASSERT_EQ(manager.LookupEntryCount(kReportId), 2u);

  // The view has no prompt answers, so either cube may serve it. It meets the dangling entry,
  // drops it (2 entries become 1) and is linked to the remaining cube in the same call.
  auto view = View(kReportId);
  EXPECT_EQ(manager.ProcessCubeReport(view.Get(), nullptr), S_OK);
  EXPECT_EQ(view->LinkedCubeInstanceId(), kept.cubeId);
  EXPECT_EQ(manager.LookupEntryCount(kReportId), 1u);
  EXPECT_EQ(manager.FirstLevel2Cube(kReportId), GUID_NULL);  // its one level-1 entry went
}

// The second argument depends on the code: for a report that is not published it is the locale,
// for a held cube the id of the holding job.
TEST_F(RequestRoadLinkTest, RefusalsNameTheReportItsLocalesAndTheHoldingJob) {
  struct Row {
    const char* name;
    LONG executionType;
    GUID reportId;
    bool heldCube;
    HRESULT code;
    std::u16string text;
  } rows[] = {
      {"a refresh has no locale ids", RIValue::kExecutionIncrementalRefresh, kReportId, false,
       KPL_CUBE_NOT_PUBLISHED, u"Sales|Neutral"},
      {"a view names its one locale", RIValue::kExecutionView, kReportId, false, KPL_CUBE_NOT_PUBLISHED,
       u"Sales|English (United States)"},
      {"a report without a name is named by its id", RIValue::kExecutionView, kUnpublishedReportId, false,
       KPL_CUBE_NOT_PUBLISHED, ZrBase::Guid2String(kUnpublishedReportId) + u"|English (United States)"},
      {"a refresh of a cube another job holds", RIValue::kExecutionIncrementalRefresh, kReportId, true,
       KPL_CUBE_EXECUTING_CUBE, u"Sales|900"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own environment, so the held cube of the last row cannot change the answer
    // of another.
    RoadEnvironment road;
    ModuleGlobalsHolder::Get()->ComError().SetCatalogue(std::make_shared<ArgumentCatalogue>());
    // The first three rows publish nothing, so they are refused for want of a cube. The last one
    // finds a cube, but in the hands of another job.
    if (row.heldCube) road.Publish({.state = CubeState::kHeldByJob});
    CubeHost::ReportInstanceSpec spec;
    spec.executionType = row.executionType;
    spec.viewReportId = row.reportId;
    // The request's own job id differs from the holder's, so the text "Sales|900" can only come
    // from the cube and not from the request.
    spec.jobId = 300;
    spec.user = Alice();
    auto request = road.Request(spec);
    EXPECT_EQ(road.Manager().ProcessCubeReport(request.Get(), nullptr), row.code);
    EXPECT_EQ(ComponentTest::TakeThreadError().description, row.text);
  }
}

TEST_F(RequestRoadLinkTest, ACubeReportWhoseCubeAnotherJobHoldsIsToldThatJob) {
  road_.Publish({.state = CubeState::kHeldByJob});
  auto job = CubeReport(301);
  // Starting at -1 shows that the 900 below was written by the call. The holder is reported twice,
  // through this parameter and in the error text.
  LONG holder = -1;
  EXPECT_EQ(road_.Manager().ProcessCubeReport(job.Get(), &holder), KPL_CUBE_EXECUTING_CUBE);
  EXPECT_EQ(holder, 900);
  EXPECT_EQ(ComponentTest::TakeThreadError().description, u"Sales|900");
}

TEST_F(RequestRoadLinkTest, AdminLookUpsByCubeIdAndByKeys) {
  RoadManager& manager = road_.Manager();
  const PublishedCube published = road_.Publish({.state = CubeState::kOnDisk});

  // A null result pointer is answered with E_POINTER although the cube id is valid.
  EXPECT_EQ(RequestRoad::GetCubeInstance(manager, published.cubeId, GUID_NULL, nullptr), E_POINTER);
  ZrCOM::ComPtr<ICLYRReportInstance> found;
  const GUID otherVersion = ZrCOM::MakeGuid("DEB6F81A-25C7-4EE0-B8BD-16F7A5C4A90B");
  // The cube id matches but the version id does not, which counts as not found. GUID_NULL in its
  // place, as in the successful look-up below, puts no condition on the version.
  EXPECT_EQ(RequestRoad::GetCubeInstance(manager, published.cubeId, otherVersion, found.Receive()),
            KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_EQ(RequestRoad::GetCubeInstance2(manager, published.cubeId, otherVersion, nullptr, found.Receive()),
            KPL_CUBEENTRY_NOT_FOUND);
  EXPECT_TRUE(ComponentTest::TakeThreadError().present);  // raised under "hr"
  // The cube was published on disk, so this look-up also has to load it before there is an
  // instance to hand out.
  EXPECT_EQ(manager.GetCubeInstanceForSource(published.cubeId, GUID_NULL, found.Receive(), 0), S_OK);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.Get(), published.cube->GetLoadedReportInstanceRaw());
  // A successful look-up leaves one use of the data counted for the caller, who has to give it
  // back with -1.
  found->AddToCounter(RIValue::kCounterDataUsers, -1);

  // By keys: the job entry of the same report is found; another report's is not.
  auto sameKeys = CubeReport(302);
  // The look-up by keys writes the id it found into the request itself. A miss is S_FALSE, not an
  // error code, and leaves the request's id at GUID_NULL.
  EXPECT_EQ(RequestRoad::LookupCubeInstID(manager, sameKeys.Get()), S_OK);
  EXPECT_EQ(sameKeys->CubeInstanceId(), published.cubeId);
  CubeHost::ReportInstanceSpec spec;
  spec.executionType = RIValue::kExecutionCubeReport;
  spec.definitionId = kUnpublishedReportId;
  auto otherReport = road_.Request(spec);
  EXPECT_EQ(RequestRoad::LookupCubeInstID(manager, otherReport.Get()), S_FALSE);
  EXPECT_EQ(otherReport->CubeInstanceId(), GUID_NULL);
  // Looking up by keys adds no pool entry, not even for the report that was not found.
  EXPECT_EQ(manager.PoolCount(), 1);
}

TEST_F(RequestRoadLinkTest, APoolEntryBeyondTheCubeLimitIsRefusedAndASampleCubeIsMarked) {
  RoadManager& manager = road_.Manager();
  manager.SetMaxCubeCount(1);
  // This cube belongs to another report, yet it uses up the limit of 1: the limit counts the cubes
  // of the pool, not those of one report.
  road_.Publish({.definitionId = kDocumentReportId});
  auto job = CubeReport(303);
  EXPECT_EQ(manager.ProcessCubeReport(job.Get(), nullptr), KPL_CUBE_EXCEED_MAX_COUNT);
  EXPECT_EQ(ComponentTest::TakeThreadError().description, u"1|Project");
  // A refused job leaves no trace: the report has no look-up entry and the pool still holds just
  // the other cube.
  EXPECT_EQ(manager.LookupEntryCount(kReportId), 0u);
  EXPECT_EQ(manager.PoolCount(), 1);

  manager.SetMaxCubeCount(2);
  // As its name says, the set is filled only when empty, so an earlier filling would win. The
  // ASSERT stops the test if kReportId is not in it, since the sample bit checked below depends on
  // that.
  GetSampleCubeFilterSet().FillIfEmpty({kReportId});
  ASSERT_TRUE(GetSampleCubeFilterSet().Contains(kReportId));
  // The same job object is sent again, so the refusal must not have left it in a state that
  // prevents a second try. With the limit at 2, one cube in the pool leaves room for one more.
  EXPECT_EQ(manager.ProcessCubeReport(job.Get(), nullptr), S_OK);
  const auto entry = manager.PoolEntry(job->CubeInstanceId());
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->GetInstance()->GetStatusWord() & CubeInstStatus::kSample, 0u);
  EXPECT_EQ(entry->GetInstance()->GetCubeDirectory(), manager.CubeDirectory());
  EXPECT_EQ(manager.LookupEntryCount(kReportId), 1u);
}

}  // namespace
