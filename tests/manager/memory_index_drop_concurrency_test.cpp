// Index drops race with readers that take a cube's data, move it to the back
// of the loaded-cube list (as a retrieval does) and build indexes while they
// hold it. Afterwards no cube that the list counts steady has anything to
// give or to charge: a drop that skips it misses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "CubeServer/include/report_use_guard.h"
#include "platform/log/log_sink.h"
#include "tests/support/memory_indexed_cubes.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

constexpr int kReaders = 3;
constexpr int kCubes = 8;
constexpr int kSteps = 1000;

TEST(MemoryIndexDropConcurrencyTest, NoCubeLeftSteadyHasMemoryToGiveOrTake) {
  ZrLog::RecordCapture quiet;
  IndexedCubes filed;
  ServerScope server;
  constexpr int32_t kUpperBound = 100;  // a 30 KB cube may keep 45 KB at the drop's bound
  auto manager = MakeManager({.maxKB = 1 << 20, .indexUpperBound = kUpperBound});
  std::vector<Cube> cubes;
  for (uint32_t n = 1; n <= kCubes; ++n) cubes.push_back(filed.Loaded(*manager.Get(), n, 30));

  std::atomic<int> readersDone{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t) + 1);
      for (int step = 0; step < kSteps; ++step) {
        CLYRCubeInst& cube = *cubes[std::uniform_int_distribution<size_t>(0, kCubes - 1)(random)].Get();
        ZrCOM::ComPtr<ICLYRReportInstance> held;
        if (cube.GetReportInstance(held.Receive()) != S_OK) continue;
        ReportUseGuard use(held.Get());
        manager->List().MoveToBack(&cube);
        IndexedCubes::GrowIndex(cube, 3);
      }
      readersDone.fetch_add(1);
    });
  }
  std::thread dropper([&] {
    std::mt19937 random(99);
    while (readersDone.load() < kReaders) {
      LONG gainedKB = 0;
      manager->hDropIndexesToLowerBound(std::uniform_int_distribution<LONG>(1, 60)(random), &gainedKB);
    }
  });
  for (std::thread& reader : readers) reader.join();
  dropper.join();

  std::vector<LoadedCubeList::Unsteady> unsteady;
  manager->List().SnapshotUnsteady(unsteady, kUpperBound / 2);
  for (const Cube& cube : cubes) {
    const bool listed = std::any_of(unsteady.begin(), unsteady.end(), [&](const LoadedCubeList::Unsteady& entry) {
      return entry.cube.Get() == cube.Get();
    });
    if (listed) continue;
    const uint64_t indexKB = IndexedCubes::IndexKB(*cube.Get());
    LONG deltaKB = 0;
    ASSERT_EQ(cube->CheckIndexSize(kUpperBound / 2, &deltaKB, false, 1.0), S_OK);
    EXPECT_EQ(deltaKB, 0);
    EXPECT_EQ(IndexedCubes::IndexKB(*cube.Get()), indexKB);  // nothing freed
  }
}

}  // namespace
