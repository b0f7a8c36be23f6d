// Operations racing on one cube from several threads: concurrent loads of a
// cube on disk all get its report instance (a second load waits for the one
// that runs rather than finishing first with nothing), and page-ins,
// page-outs and retrievals mixed on one cube leave its status word, the
// memory account, the loaded-cube list and its files consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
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

// A cube deleted while a load reads its file (here the files stay, as when
// the deletion is left to the cluster clean-up): the load installs nothing
// and gives back its reservation, and no later persist writes the files.
TEST(CubeOpsConcurrencyTest, ALoadThatEndsAfterTheDeletionKeepsNothing) {
  CubeInstTest::Environment env;
  GatedServices services;
  services.objectSource = env.ObjectSource();
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env.Job(400, 5);
  ZrCOM::ComPtr<CLYRCubeInst> cube = env.FiledCube(CubeInstTest::CubeId(1), job.Get(), -3);
  HRESULT loaded = E_FAIL;
  ZrCOM::ComPtr<ICLYRReportInstance> handedOut;
  std::thread loading([&] { loaded = cube->Load(env.ObjectSource(), 0, handedOut.Receive(), &services, false); });
  ASSERT_TRUE(services.WaitUntilInside());
  {
    const std::shared_ptr<ZrSynch::CriticalSection> persistLock = cube->GetPersistLock();
    ZrSynch::CriticalSection::SmartLock holdPersist(*persistLock);
    EXPECT_EQ(cube->ResetDeleted(nullptr), S_OK);
  }
  services.Open();
  loading.join();

  EXPECT_EQ(loaded, CubeFileResult::kUnreadable);
  EXPECT_FALSE(handedOut);
  EXPECT_EQ(cube->GetLoadedReportInstanceRaw(), nullptr);
  EXPECT_EQ(cube->GetStatusWord() & (S::kLoaded | S::kLoading), 0u);
  EXPECT_EQ(services.reserved.load(), 1);
  EXPECT_EQ(services.released.load(), 1);
  const std::u16string infoPath = GetCubeInfoFileName(env.Folder(), CubeInstTest::CubeId(1));
  ASSERT_TRUE(ZrFileSystem::DeleteFile(infoPath, nullptr));
  // Even a change that marks the deleted cube's info file dirty writes none.
  cube->ChangeStatus(S::kInfoFileDirty, 0);
  EXPECT_EQ(cube->Persist(-3, "", nullptr, nullptr), S_OK);
  EXPECT_FALSE(ZrFileSystem::IsFile(infoPath));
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

// One operation of a race on a cube. A reading step must hand out the
// cube's data unless it is refused with the race's allowed refusal.
struct RaceStep {
  std::function<HRESULT(PagingEnvironment&, CLYRCubeInst*, ICLYRReportInstance**)> run;
  bool reads = false;
};

RaceStep PageOut() {
  return {[](PagingEnvironment& e, CLYRCubeInst* c, ICLYRReportInstance**) { return e.Manager().PageOutCubeInst(c); }};
}
RaceStep PageIn() {
  return {[](PagingEnvironment& e, CLYRCubeInst* c, ICLYRReportInstance** data) {
            return e.Manager().PageInCubeInst(c, data, true, false, GUID_NULL, GUID_NULL);
          },
          true};
}
RaceStep Retrieve() {
  return {[](PagingEnvironment& e, CLYRCubeInst* c, ICLYRReportInstance** data) {
            return e.Manager().RetrieveCubeInst(e.Objects(), c, nullptr, data, true, 0, 0x40000);
          },
          true};
}

// Runs every step in turn from each of `threads` threads (thread t starts at
// step t) for `rounds` rounds; the number of answers no step may give.
int RaceOnOneCube(PagingEnvironment& env, CLYRCubeInst* cube, const std::vector<RaceStep>& steps, int threads,
                  int rounds, std::vector<HRESULT> allowedRefusals) {
  std::atomic<int> ready{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> racing;
  for (int t = 0; t < threads; ++t) {
    racing.emplace_back([&, t] {
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      for (int round = 0; round < rounds; ++round) {
        const RaceStep& step = steps[static_cast<size_t>(t + round) % steps.size()];
        ZrCOM::ComPtr<ICLYRReportInstance> data;
        const HRESULT hr = step.run(env, cube, data.Receive());
        const bool allowed =
            step.reads && std::find(allowedRefusals.begin(), allowedRefusals.end(), hr) != allowedRefusals.end();
        if (FAILED(hr) && !allowed) {
          ++unexpected;
          ADD_FAILURE() << "step " << (t + round) % steps.size() << " answered " << std::hex << hr;
        }
        if (step.reads && hr == S_OK && !data) ++unexpected;
        if (data) {
          if (PagingEnvironment::TableOf(data.Get())->RowCount() != kRows) ++unexpected;
          data->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
        }
      }
    });
  }
  for (std::thread& thread : racing) thread.join();
  return unexpected.load();
}

// After the race: consistent, and a page-out and page-in read it back whole.
void ExpectReadsBackWhole(PagingEnvironment& env, const PublishedCube& published) {
  ExpectConsistent(env, published);
  ZrCOM::ComPtr<ICLYRReportInstance> data;
  ASSERT_EQ(env.Manager().PageOutCubeInst(published.cube.Get()), S_OK);
  ASSERT_EQ(env.Manager().PageInCubeInst(published.cube.Get(), data.Receive(), true, false, GUID_NULL, GUID_NULL),
            S_OK);
  ASSERT_TRUE(data);
  EXPECT_EQ(PagingEnvironment::TableOf(data.Get())->RowCount(), kRows);
  data->AddToCounter(ReportInstanceValue::kCounterDataUsers, -1);
  ExpectConsistent(env, published);
}

TEST(CubeOpsConcurrencyTest, PageInsPageOutsAndRetrievalsOnOneCubeKeepItConsistent) {
  PagingEnvironment env;
  PublishedCube published = env.Cube(CubeState::kLoaded, 11);
  EXPECT_EQ(RaceOnOneCube(env, published.cube.Get(), {PageOut(), PageIn(), Retrieve()}, 6, 40, {}), 0);
  ExpectReadsBackWhole(env, published);
}

// Activation and deactivation join the race: a reader meets an active cube
// or a clean offline refusal, and the bookkeeping stays whole.
TEST(CubeOpsConcurrencyTest, DeactivationsAndActivationsAmongPagingKeepTheCubeConsistent) {
  PagingEnvironment env;
  PublishedCube published = env.Cube(CubeState::kLoaded, 13);
  const RaceStep deactivate{[](PagingEnvironment& e, CLYRCubeInst* c, ICLYRReportInstance**) {
    return e.Manager().DeactivateCubeInst(c, false);
  }};
  const RaceStep activate{
      [](PagingEnvironment& e, CLYRCubeInst* c, ICLYRReportInstance**) { return e.Manager().ActivateCubeInst(c); }};
  EXPECT_EQ(RaceOnOneCube(env, published.cube.Get(), {deactivate, activate, PageOut(), PageIn(), Retrieve()}, 5, 40,
                          {KPL_CUBE_OFFLINE}),
            0);
  ExpectConsistent(env, published);
  EXPECT_EQ(env.Manager().ActivateCubeInst(published.cube.Get()), S_OK);
  ExpectReadsBackWhole(env, published);
}

// A deletion in the middle of paging: the cube leaves the pool with its
// files and gives back all it held, whatever ran beside it; readers after it
// meet the reset cube's offline refusal or find its files gone.
TEST(CubeOpsConcurrencyTest, ADeletionAmongPagingLeavesNothingBehind) {
  PagingEnvironment env;
  PublishedCube published = env.Cube(CubeState::kLoaded, 15);
  std::atomic<int> unexpected{0};
  std::thread deleting([&] {
    // Let the race get going: the deletion comes after a few page-ins.
    if (!WaitFor([&] { return env.Host().Sink()->Notifications().size() >= 6; })) ++unexpected;
    if (env.Manager().DeleteCubeInstById(published.cubeId) != S_OK) ++unexpected;
  });
  EXPECT_EQ(RaceOnOneCube(env, published.cube.Get(), {PageIn(), PageOut(), Retrieve()}, 4, 60,
                          {KPL_CUBE_OFFLINE, CubeFileResult::kUnreadable}),
            0);
  deleting.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_FALSE(env.Manager().PoolEntry(published.cubeId));
  EXPECT_FALSE(env.CubeFileExists(published.cubeId));
  EXPECT_FALSE(env.InfoFileExists(published.cubeId));
  EXPECT_FALSE(IsLoaded(*published.cube.Get()));
  EXPECT_EQ(PagingFields::MemoryUsageKB(env.Manager()), 0);
  EXPECT_TRUE(PagingFields::LoadedList(env.Manager()).empty());
}

}  // namespace
