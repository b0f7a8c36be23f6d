// Jobs racing on one report: eight jobs of the same cube report get one job
// entry between them; the others are told which job holds it, or that their
// entry was not added.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "tests/support/request_road_fixture.h"

namespace {

using namespace RoadTest;

constexpr int kThreads = 8;

// Runs `request(i)` on kThreads threads that start together.
template <class Request>
void RunTogether(Request&& request) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      request(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(RequestRoadConcurrencyTest, JobsOfOneReportCreateExactlyOneJobEntry) {
  RoadEnvironment road;
  // The first round races for the report's level-0 item, the later ones for
  // a new level-2 entry under it.
  const std::u16string regions[] = {u"North", u"South", u"East"};
  int32_t entries = 0;
  for (const std::u16string& region : regions) {
    SCOPED_TRACE(ZrBase::WideCharToUTF8(region));
    std::vector<ZrCOM::ComPtr<CubeHost::ReportInstance>> jobs;
    for (int i = 0; i < kThreads; ++i) {
      CubeHost::ReportInstanceSpec spec;
      spec.executionType = RIValue::kExecutionCubeReport;
      spec.cubeOptionFlags = 0x1;
      spec.definitionId = kReportId;
      spec.jobId = 1000 + i;
      spec.user = Alice();
      spec.promptAnswers = {{u"Region", region}};
      jobs.push_back(road.Request(spec));
    }
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<LONG> holders(kThreads, -1);
    RunTogether([&](int i) { results[i] = road.Manager().ProcessCubeReport(jobs[i].Get(), &holders[i]); });

    ++entries;
    EXPECT_EQ(road.Manager().PoolCount(), entries);
    EXPECT_EQ(road.Manager().LookupEntryCount(kReportId), static_cast<size_t>(entries));
    int winner = -1;
    for (int i = 0; i < kThreads; ++i) {
      if (results[i] == S_OK) {
        EXPECT_EQ(winner, -1) << "a second job got an entry";
        winner = i;
      }
    }
    ASSERT_NE(winner, -1);
    const GUID entryId = jobs[winner]->CubeInstanceId();
    ASSERT_TRUE(road.Manager().PoolEntry(entryId));
    EXPECT_EQ(road.Manager().PoolEntry(entryId)->GetInstance()->GetPublishingReportInstanceRaw(),
              jobs[winner].Get());
    for (int i = 0; i < kThreads; ++i) {
      if (i == winner) continue;
      SCOPED_TRACE(i);
      EXPECT_TRUE(results[i] == KPL_CUBE_EXECUTING_CUBE || results[i] == RequestRoad::kEntryNotAdded) << results[i];
      if (results[i] == KPL_CUBE_EXECUTING_CUBE) {
        EXPECT_EQ(holders[i], 1000 + winner);
      }
      EXPECT_EQ(jobs[i]->CubeInstanceId(), GUID_NULL);
    }
  }
}

}  // namespace
