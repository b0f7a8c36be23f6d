// Jobs racing on one report: eight jobs of the same cube report get one job
// entry between them; the others are told which job holds it, or that their
// entry was not added. Views racing changes of the fields they read (the
// option word, set or refreshed, the statistics sink) and the shut-down are
// linked to the cube or told the manager is not initialised.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "CubeServer/manager/road/cube_manager_request_road.h"
#include "host/statistics_sink.h"
#include "tests/support/request_road_fixture.h"
#include "tests/support/wait_for.h"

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

TEST(RequestRoadConcurrencyTest, ViewsMeetingChangesOfTheirFieldsAndTheShutDownAreLinkedOrNotInitialised) {
  RoadEnvironment road;
  const PublishedCube published = road.Publish({});
  RoadManager& manager = road.Manager();
  std::atomic<int> linked{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> views;
  for (int t = 0; t < kThreads; ++t) {
    views.emplace_back([&] {
      // Views until one after the shut-down was told so.
      for (HRESULT hr = S_OK; hr != KPL_CUBEMANANGER_NOT_INITIALIZED;) {
        CubeHost::ReportInstanceSpec spec;
        spec.executionType = RIValue::kExecutionView;
        spec.viewReportId = kReportId;
        spec.user = Alice();
        spec.promptAnswers = {{u"Region", u"North"}};
        const auto view = road.Request(spec);
        hr = manager.ProcessCubeReport(view.Get(), nullptr);
        if (hr == S_OK && view->LinkedCubeInstanceId() == published.cubeId) {
          ++linked;
        } else if (hr != KPL_CUBEMANANGER_NOT_INITIALIZED) {
          ++wrong;
        }
      }
    });
  }
  for (uint32_t change = 0; change < 200; ++change) {
    const int before = linked.load();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return linked.load() > before; }));
    manager.SetOptionWord(0);  // the same word: a write that no view may race
    ASSERT_EQ(manager.RefreshSettings(nullptr, road.Host().ServerConfig()), S_OK);  // it writes the word too
    const auto sink = CubeHost::MakeHostObject<CubeHost::StatisticsSink>(road.Host().SharedCalls());
    ASSERT_EQ(manager.SetStatisticsSink(sink->Unknown()), S_OK);
  }
  ASSERT_EQ(manager.Uninit(), S_OK);
  for (std::thread& view : views) view.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
