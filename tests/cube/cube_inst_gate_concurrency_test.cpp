// Readers going through the gate while the cube is unloaded, loaded again,
// deactivated and activated: each reader gets either the data or a clean
// answer, and every use it was counted for is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/include/status_codes.h"
#include "tests/support/cube_inst_fixture.h"

namespace {

using namespace CubeInstTest;

TEST(CubeInstGateConcurrencyTest, ReadersMeetUnloadsAndDeactivationsCleanly) {
  Environment env;
  ZrCOM::ComPtr<CubeHost::ReportInstance> job = env.Job(500, 17);
  const uint64_t rows = job->Table()->RowCount();
  ZrCOM::ComPtr<CLYRCubeInst> cube = env.LoadedCube(CubeId(1), job.Get(), -3);

  std::atomic<bool> stop{false};
  std::atomic<int> handedOut{0};
  std::atomic<int> unexpected{0};
  std::mutex seenMutex;
  std::set<ICLYRReportInstance*> seen;
  std::vector<ZrCOM::ComPtr<ICLYRReportInstance>> keep;  // so the counters can be read at the end
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ZrCOM::ComPtr<ICLYRReportInstance> reportInstance;
        const HRESULT hr = cube->GetReportInstance(reportInstance.Receive());
        if (hr == S_OK) {
          ReportUseGuard use(reportInstance.Get());
          ++handedOut;
          auto* inner = static_cast<ContextReportInstance*>(reportInstance.Get())->Inner();
          if (!inner->Table() || inner->Table()->RowCount() != rows) ++unexpected;
          std::lock_guard<std::mutex> guard(seenMutex);
          if (seen.insert(reportInstance.Get()).second) keep.push_back(reportInstance);
        } else if (hr != S_FALSE && hr != KPL_CUBE_OFFLINE) {
          ++unexpected;
        }
        const HRESULT hit = cube->RecordHit();
        if (hit != S_OK && hit != KPL_CUBE_OFFLINE) ++unexpected;
      }
    });
  }
  // The caller of an unload gives back what it freed, as the manager does.
  auto refund = [&](LONG freed) {
    if (freed > 0) env.manager.ReleaseMemUsage(cube.Get());
  };
  for (int round = 0; round < 25; ++round) {
    LONG freed = 0;
    EXPECT_EQ(cube->Unload(&freed, -3, kPartialKey), S_OK);
    refund(freed);
    EXPECT_EQ(cube->Load(env.ObjectSource(), 0, nullptr, &env.manager, false), S_OK);
    if (round % 5 == 0) {
      EXPECT_EQ(cube->Deactivate(&freed, -3, kPartialKey), S_OK);
      refund(freed);
      EXPECT_EQ(cube->Activate(), S_OK);
      EXPECT_EQ(cube->Load(env.ObjectSource(), 0, nullptr, &env.manager, false), S_OK);
    }
  }
  ASSERT_TRUE(WaitFor([&] { return handedOut.load() > 0; }));
  stop = true;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(handedOut.load(), 0);
  EXPECT_EQ(env.manager.Held(), 1);
  for (const auto& reportInstance : keep) {
    auto* inner = static_cast<ContextReportInstance*>(reportInstance.Get())->Inner();
    EXPECT_EQ(inner->Counter(ReportInstanceValue::kCounterDataUsers), 0);
  }
}

}  // namespace
