// The index drop measures only the cubes that may give or take memory. Two
// twin projects go through the same random sequences (fixed seeds) of loads,
// hand-outs that grow indexes, readers that grow them while a drop runs,
// unloads, index checks and changes of the bound; one drops through the
// manager, the other through a plain walk over every loaded cube from the
// front. After every drop both gained the same, hold the same sizes, index
// memory and usage, and list their cubes in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CubeServer/include/report_use_guard.h"
#include "CubeServer/manager/memory/cube_manager_memory_arithmetic.h"
#include "tests/support/memory_indexed_cubes.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

constexpr int kSteps = 120;

// The drop as a walk over the whole list: every cube from the front is
// measured until the target is met.
LONG DropByWalkingEveryCube(MemoryTestManager& manager, LONG neededKB, int32_t upperBound) {
  const LONG lowerBound = upperBound / 2;
  const LONG targetKB = CubeMemory::SwapTargetKB(1, neededKB);
  struct Measured {
    CLYRCubeInst* cube;
    LONG deltaKB;
  };
  std::vector<Measured> visited;
  int64_t totalKB = 0;
  for (CLYRCubeInst* cube : manager.Loaded()) {
    LONG deltaKB = 0;
    if (cube->CheckIndexSize(lowerBound, &deltaKB, false, 1.0) != S_OK) deltaKB = 0;
    visited.push_back({cube, deltaKB});
    totalKB += deltaKB;
    if (targetKB + totalKB <= 0) break;
  }
  if (totalKB >= 0) return 0;
  manager.UpdateMemUsage(static_cast<LONG>(totalKB), nullptr);
  int64_t notAppliedKB = 0;
  for (const Measured& measured : visited) {
    if (measured.deltaKB != 0 && measured.cube->AddSize(measured.deltaKB) != S_OK) notAppliedKB += measured.deltaKB;
  }
  if (notAppliedKB != 0) manager.UpdateMemUsage(static_cast<LONG>(-notAppliedKB), nullptr, nullptr, true);
  return static_cast<LONG>(totalKB - notAppliedKB);
}

struct Twin {
  ZrCOM::ComPtr<MemoryTestManager> manager;
  std::vector<Cube> cubes;
};

size_t IndexOf(const Twin& twin, CLYRCubeInst* cube) {
  for (size_t i = 0; i < twin.cubes.size(); ++i) {
    if (twin.cubes[i].Get() == cube) return i;
  }
  return twin.cubes.size();
}

void ExpectTwinsAgree(Twin& dropped, Twin& walked, const std::string& step) {
  ASSERT_EQ(dropped.manager->Usage(), walked.manager->Usage()) << step;
  for (size_t i = 0; i < dropped.cubes.size(); ++i) {
    CLYRCubeInst& mine = *dropped.cubes[i].Get();
    CLYRCubeInst& theirs = *walked.cubes[i].Get();
    ASSERT_EQ(IsLoaded(mine), IsLoaded(theirs)) << step << ", cube " << i;
    ASSERT_EQ(IndexedCubes::SizeKB(mine), IndexedCubes::SizeKB(theirs)) << step << ", cube " << i;
    ASSERT_EQ(IndexedCubes::IndexKB(mine), IndexedCubes::IndexKB(theirs)) << step << ", cube " << i;
  }
  std::vector<size_t> mineOrder;
  std::vector<size_t> theirOrder;
  for (CLYRCubeInst* cube : dropped.manager->Loaded()) mineOrder.push_back(IndexOf(dropped, cube));
  for (CLYRCubeInst* cube : walked.manager->Loaded()) theirOrder.push_back(IndexOf(walked, cube));
  ASSERT_EQ(mineOrder, theirOrder) << step;
}

TEST(MemoryIndexDropTest, MeasuringOnlyUnsteadyCubesDropsWhatAWalkOverEveryCubeDrops) {
  IndexedCubes filed;
  ServerScope server;
  uint32_t n = 0;
  for (uint32_t seed : {3u, 17u, 29u, 53u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    int32_t upperBound = 100;
    Twin twins[2] = {{MakeManager({.maxKB = 1 << 20, .indexUpperBound = upperBound}), {}},
                     {MakeManager({.maxKB = 1 << 20, .indexUpperBound = upperBound}), {}}};
    Twin& dropped = twins[0];
    Twin& walked = twins[1];
    auto pick = [&] { return std::uniform_int_distribution<size_t>(0, dropped.cubes.size() - 1)(random); };
    auto bothCubes = [&](size_t i, auto action) {
      for (Twin& twin : twins) action(*twin.manager.Get(), *twin.cubes[i].Get());
    };
    size_t mostSkipped = 0;  // loaded cubes a drop did not need to measure
    auto drop = [&](const std::string& step) {
      std::vector<LoadedCubeList::Unsteady> unsteady;
      dropped.manager->List().SnapshotUnsteady(unsteady, upperBound / 2);
      mostSkipped = std::max(mostSkipped, dropped.manager->Loaded().size() - unsteady.size());
      const LONG neededKB = std::uniform_int_distribution<LONG>(1, 120)(random);
      LONG gainedKB = 0;
      ASSERT_EQ(dropped.manager->hDropIndexesToLowerBound(neededKB, &gainedKB), 0) << step;
      ASSERT_EQ(gainedKB, DropByWalkingEveryCube(*walked.manager.Get(), neededKB, upperBound)) << step;
      ExpectTwinsAgree(dropped, walked, step);
    };
    for (int step = 0; step < kSteps; ++step) {
      const std::string where = "step " + std::to_string(step);
      const int what = dropped.cubes.size() < 4 ? 0 : std::uniform_int_distribution<int>(0, 9)(random);
      if (what == 0) {  // a cube is loaded; some carry indexes from the start
        const LONG kb = 3 * std::uniform_int_distribution<LONG>(2, 12)(random);
        const LONG indexKB = std::uniform_int_distribution<LONG>(0, 2)(random) == 0 ? kb : 0;
        for (Twin& twin : twins) {
          Cube cube = filed.Loaded(*twin.manager.Get(), ++n, kb);
          IndexedCubes::GrowIndex(*cube.Get(), indexKB);
          twin.cubes.push_back(cube);
        }
      } else if (what <= 2) {  // handed out to a request, which may build indexes
        const size_t i = pick();
        const LONG grownKB = std::uniform_int_distribution<LONG>(0, 1)(random) * 30;
        bothCubes(i, [&](MemoryTestManager& manager, CLYRCubeInst& cube) {
          if (!IsLoaded(cube)) return;
          manager.List().MoveToBack(&cube);
          IndexedCubes::GrowIndex(cube, grownKB);
        });
      } else if (what == 3) {  // a reader holds the data across a drop and builds indexes after it
        const size_t i = pick();
        std::optional<ReportUseGuard> uses[2];
        for (int t = 0; t < 2; ++t) {
          if (IsLoaded(*twins[t].cubes[i].Get())) twins[t].manager->List().MoveToBack(twins[t].cubes[i].Get());
          ZrCOM::ComPtr<ICLYRReportInstance> held;
          if (twins[t].cubes[i]->GetReportInstance(held.Receive()) == S_OK) uses[t].emplace(held.Get());
        }
        drop(where + " (reader holding)");
        bothCubes(i, [&](MemoryTestManager&, CLYRCubeInst& cube) { IndexedCubes::GrowIndex(cube, 24); });
        for (auto& use : uses) use.reset();
        drop(where + " (reader done)");
      } else if (what == 4) {  // a cube is paged out
        const size_t i = pick();
        bothCubes(i, [&](MemoryTestManager& manager, CLYRCubeInst& cube) {
          LONG freedKB = 0;
          if (cube.Unload(&freedKB, -3, {}) == S_OK && freedKB > 0) manager.UpdateMemUsage(-freedKB, &cube);
        });
      } else if (what == 5) {  // the periodic check, which also finds growth no hand-out announced
        const size_t i = pick();
        bothCubes(i, [&](MemoryTestManager&, CLYRCubeInst& cube) { IndexedCubes::GrowIndex(cube, 15); });
        for (Twin& twin : twins) ASSERT_EQ(twin.manager->CubeIndexCheck(), 0) << where;
        ExpectTwinsAgree(dropped, walked, where + " (check)");
      } else if (what == 6) {  // the bound changes at run time
        upperBound = std::uniform_int_distribution<int32_t>(0, 1)(random) == 0 ? 100 : 40;
        for (Twin& twin : twins) twin.manager->Configure({.maxKB = 1 << 20, .indexUpperBound = upperBound});
      } else {
        drop(where);
      }
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(mostSkipped, 0u);
  }
}

}  // namespace
