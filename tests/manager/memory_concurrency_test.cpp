// Reservations from eight threads on two projects that share a server-wide
// limit: loads, uses and page-outs race with swaps that unload other threads'
// cubes; afterwards both project accounts, the server's account and the
// loaded-cube lists agree with the cubes that are loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "platform/log/log_sink.h"
#include "tests/support/memory_manager_fixture.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

// Even threads use the first project and odd ones the second, four threads each.
constexpr int kThreads = 8;
constexpr int kCubesPerThread = 6;
constexpr int kSteps = 400;

TEST(MemoryConcurrencyTest, EightThreadsReserveAndSwapWithoutDrift) {
  ZrLog::RecordCapture quiet;
  ServerScope server(4);  // 4096 KB for both projects
  ZrCOM::ComPtr<MemoryTestManager> managers[2] = {
      MakeManager({.maxKB = 3000, .projectId = ProjectIdOf(1)}),
      MakeManager({.maxKB = 3000, .projectId = ProjectIdOf(2)}),
  };
  Registered first(*managers[0].Get(), ProjectIdOf(1));
  Registered second(*managers[1].Get(), ProjectIdOf(2));

  std::vector<std::vector<Cube>> cubes(kThreads);
  uint32_t n = 0;
  for (auto& own : cubes) {
    // A thread's six cubes are 100 to 600 KB, 2100 KB together. Four threads could want 8400 KB of
    // a project limited to 3000 KB, so reservations have to compete.
    for (int i = 0; i < kCubesPerThread; ++i) own.push_back(PlainCube(++n, 100 * (i + 1)));
  }
  std::atomic<int> unexpected{0};
  std::atomic<int> reserved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. Everything else is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      CLYRCubeManager& manager = *managers[t % 2].Get();
      std::mt19937 random(1234 + t);
      for (int step = 0; step < kSteps; ++step) {
        // A thread picks only from its own cubes, so no two threads reserve the same one. Another
        // thread's swap can still unload it at any moment.
        CLYRCubeInst& cube = *cubes[t][random() % kCubesPerThread].Get();
        if (!IsLoaded(cube)) {
          const HRESULT hr = manager.ReserveMemUsage(&cube, random() % 4 != 0);
          if (hr == S_OK) {
            // The reservation charges the cube, but the loaded flag is set here by the test.
            cube.ChangeStatus(CubeInstStatus::kLoaded, 0);
            ++reserved;
          } else if (hr != KPL_CUBE_EXCEED_MAX_MEMORY_USAGE && hr != KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE) {
            ++unexpected;
          }
        } else if (random() % 3 == 0) {
          // The cube may have been unloaded by a swap since the test above, and that must not
          // refund it twice.
          PageOut(manager, cube);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(unexpected.load(), 0);
  // Guards against a run that passes because nearly everything was refused: over 80 of the 3200
  // steps must reserve.
  EXPECT_GT(reserved.load(), kThreads * 10);
  int64_t total = 0;
  for (int p = 0; p < 2; ++p) {
    std::vector<CLYRCubeInst*> loaded;
    int64_t loadedKB = 0;
    // Steps by two to visit the threads that worked on this project, the same split as t % 2
    // above.
    for (int t = p; t < kThreads; t += 2) {
      for (const Cube& cube : cubes[t]) {
        if (!IsLoaded(*cube.Get())) continue;
        loaded.push_back(cube.Get());
        loadedKB += cube->GetField(&CubeInfoRecord::sizeKB);
      }
    }
    // Read after the join, when no thread can change the list any more.
    std::vector<CLYRCubeInst*> listed = managers[p]->Loaded();
    std::sort(loaded.begin(), loaded.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, loaded) << "project " << p;
    EXPECT_EQ(managers[p]->Usage(), loadedKB) << "project " << p;
    EXPECT_LE(managers[p]->Usage(), 3000);
    total += managers[p]->Usage();
  }
  EXPECT_EQ(ServerScope::Globals().GetServerMemUsageKB(), total);
  EXPECT_LE(total, 4096);
}

}  // namespace
