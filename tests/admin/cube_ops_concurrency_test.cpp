// Operations racing on one cube from several threads: concurrent loads of a
// cube on disk all get its report instance (a second load waits for the one
// that runs rather than finishing first with nothing), and page-ins,
// page-outs and retrievals mixed on one cube leave its status word, the
// memory account, the loaded-cube list and its files consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/cube_inst_fixture.h"
#include "tests/support/cube_paging_fixture.h"

namespace {

using CubeInstTest::WaitFor;
using namespace PagingTest;

// The manager double whose first reservation holds its load until the test
// opens the gate, so other loads start while that one runs.
class GatedServices : public CubeInstTest::FakeManagerServices {
 public:
  HRESULT ReserveMemUsage(CLYRCubeInst* cube, bool allowSwap) override {
    if (first_.exchange(false)) {
      std::unique_lock<std::mutex> hold(mutex_);
      inside_ = true;
      changed_.notify_all();
      changed_.wait(hold, [&] { return open_; });
    }
    return FakeManagerServices::ReserveMemUsage(cube, allowSwap);
  }
  bool WaitUntilInside() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return inside_; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<bool> first_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false;
  bool open_ = false;
};

size_t CountRecords(const ZrLog::RecordCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const ZrLog::Record& record : capture.GetRecords()) count += record.text == text ? 1 : 0;
  return count;
}

TEST(CubeOpsConcurrencyTest, LoadsThatStartWhileOneRunsAllGetTheReportInstanceItInstalls) {
  constexpr int kLaterLoads = 7;
  ZrLog::ScopedConfiguration traces("Cube Server:Trace");
  CubeInstTest::Environment env;
  GatedServices services;
  services.objectSource = env.ObjectSource();
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env.Job(400, 5);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env.FiledCube(CubeInstTest::CubeId(1), job.Get(), -3);
  const std::string duplicate = "Skip memory usage check. Loading of cube " +
                                ZrBase::WideCharToUTF8(cube->GetField(&CubeInfoRecord::cubeFilePath)) +
                                " is duplicated.";

  std::vector<HRESULT> results(kLaterLoads + 1, E_FAIL);
  std::vector<ZrCOM::ComPtr<ICLYRReportInstance>> handedOut(kLaterLoads + 1);
  auto load = [&](int n) {
    results[n] = cube->Load(env.ObjectSource(), 0, handedOut[n].Receive(), &services, false);
  };
  std::vector<std::thread> threads;
  threads.emplace_back(load, 0);
  ASSERT_TRUE(services.WaitUntilInside());
  for (int n = 1; n <= kLaterLoads; ++n) threads.emplace_back(load, n);
  // Every later load has seen that a load runs.
  EXPECT_TRUE(WaitFor([&] { return CountRecords(env.Records(), duplicate) == kLaterLoads; }));
  services.Open();
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(results[0], S_OK);
  for (int n = 0; n <= kLaterLoads; ++n) {
    if (n > 0) {
      EXPECT_EQ(results[n], S_FALSE) << n;
    }
    ASSERT_TRUE(handedOut[n]) << n;
    EXPECT_EQ(handedOut[n].Get(), cube->GetLoadedReportInstanceRaw()) << n;
  }
  auto* inner = static_cast<CubeInstTest::ContextReportInstance*>(handedOut[0].Get())->Inner();
  EXPECT_EQ(inner->Counter(ReportInstanceValue::kCounterDataUsers), kLaterLoads + 1);
  EXPECT_EQ(services.reserved.load(), 1);
  EXPECT_EQ(services.Held(), 1);
  EXPECT_EQ(cube->GetStatusWord() & S::kLoading, 0u);
  for (auto& instance : handedOut) instance->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
}

// The bookkeeping of one cube after the racing stopped: loaded exactly when
// it holds data, counted once in memory and in the loaded-cube list, no
// loading or unloading left marked, both files on disk.
void ExpectConsistent(PagingEnvironment& env, const PublishedCube& published) {
  CLYRCubeInst& cube = *published.cube.Get();
  const uint32_t status = cube.GetStatusWord();
  EXPECT_EQ(status & (S::kLoading | S::kUnloadingOrPersisting), 0u);
  const bool loaded = (status & S::kLoaded) != 0;
  EXPECT_EQ(cube.GetLoadedReportInstanceRaw() != nullptr, loaded);
  EXPECT_EQ(PagingFields::MemoryUsageKB(env.Manager()), loaded ? cube.GetField(&CubeInfoRecord::sizeKB) : 0);
  EXPECT_EQ(PagingFields::LoadedList(env.Manager()),
            loaded ? std::vector<CLYRCubeInst*>{&cube} : std::vector<CLYRCubeInst*>{});
  EXPECT_TRUE(env.CubeFileExists(published.cubeId));
  EXPECT_TRUE(env.InfoFileExists(published.cubeId));
  if (loaded) {
    EXPECT_EQ(PagingEnvironment::TableOf(cube)->RowCount(), kRows);
  }
}

TEST(CubeOpsConcurrencyTest, ViewsOfACubeOnDiskRetrievedAtOnceAllGetItsData) {
  constexpr int kViews = 8;
  PagingEnvironment env;
  PublishedCube published = env.Cube(CubeState::kOnDisk, 9);
  const int64_t inMemory = ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubesInMemory);
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> ready{0};
    std::vector<HRESULT> results(kViews, E_FAIL);
    std::vector<std::thread> views;
    for (int n = 0; n < kViews; ++n) {
      views.emplace_back([&, n] {
        ++ready;
        while (ready.load() < kViews) std::this_thread::yield();
        ZrCOM::ComPtr<ICLYRReportInstance> data;
        results[n] = env.Manager().GetCubeInst(published.cubeId, nullptr, data.Receive(), true, 0, 0x40000);
        if (data) {
          if (PagingEnvironment::TableOf(data.Get())->RowCount() != kRows) results[n] = E_UNEXPECTED;
          data->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
        }
      });
    }
    for (std::thread& view : views) view.join();
    for (int n = 0; n < kViews; ++n) EXPECT_EQ(results[n], S_OK) << "round " << round << ", view " << n;
    EXPECT_TRUE(IsLoaded(*published.cube.Get()));
    EXPECT_EQ(ZrPerfMon::GetPerformanceMonitor().GetValue(ZrPerfMon::kCubesInMemory), inMemory + 1);
    ExpectConsistent(env, published);
    EXPECT_EQ(env.Manager().PageOutCubeInst(published.cube.Get()), S_OK);
  }
}

TEST(CubeOpsConcurrencyTest, PageInsPageOutsAndRetrievalsOnOneCubeKeepItConsistent) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  PagingEnvironment env;
  PublishedCube published = env.Cube(CubeState::kLoaded, 11);
  CLYRCubeInst* cube = published.cube.Get();
  std::atomic<int> ready{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        ZrCOM::ComPtr<ICLYRReportInstance> data;
        HRESULT hr = S_OK;
        switch ((t + round) % 3) {
          case 0:
            hr = env.Manager().PageOutCubeInst(cube);
            break;
          case 1:
            hr = env.Manager().PageInCubeInst(cube, data.Receive(), true, false, GUID_NULL, GUID_NULL);
            break;
          default:
            hr = env.Manager().RetrieveCubeInst(env.Objects(), cube, nullptr, data.Receive(), true, 0, 0x40000);
            break;
        }
        if (FAILED(hr)) ++unexpected;
        if (data) {
          if (PagingEnvironment::TableOf(data.Get())->RowCount() != kRows) ++unexpected;
          data->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
        } else if ((t + round) % 3 != 0) {
          ++unexpected;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  ExpectConsistent(env, published);
  // What stays in memory or on disk still reads back whole.
  ZrCOM::ComPtr<ICLYRReportInstance> data;
  ASSERT_EQ(env.Manager().PageOutCubeInst(cube), S_OK);
  ASSERT_EQ(env.Manager().PageInCubeInst(cube, data.Receive(), true, false, GUID_NULL, GUID_NULL), S_OK);
  ASSERT_TRUE(data);
  EXPECT_EQ(PagingEnvironment::TableOf(data.Get())->RowCount(), kRows);
  data->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
  ExpectConsistent(env, published);
}

}  // namespace
