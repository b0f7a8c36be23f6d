// After random sequences (fixed seeds) of publishing, loading, unloading,
// deleting, using, republishing and index checks in two projects that share a server-wide
// limit, each project's account and the server's account equal the sizes of
// the loaded cubes, and each loaded-cube list holds exactly those cubes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CubeServer/include/status_codes.h"
#include "platform/log/log_config.h"
#include "platform/log/log_sink.h"
#include "tests/support/memory_indexed_cubes.h"

namespace {

using namespace MemoryTest;
using Cube = ZrCOM::ComPtr<CLYRCubeInst>;

// Four seeds of 150 steps make 600 steps, each followed by a full comparison of the accounts.
constexpr int kSteps = 150;

// The vector holds its own reference to each cube, loaded or not, so an unloaded cube stays
// available for a later load.
struct Project {
  ZrCOM::ComPtr<MemoryTestManager> manager;
  std::vector<Cube> cubes;
};

// A failed ASSERT leaves only this function, so the caller has to test HasFatalFailure itself.
void ExpectAccountsMatchLoadedCubes(Project (&projects)[2], const std::string& step) {
  int64_t total = 0;
  for (Project& project : projects) {
    std::vector<CLYRCubeInst*> loaded;
    for (const Cube& cube : project.cubes) {
      if (IsLoaded(*cube.Get())) loaded.push_back(cube.Get());
    }
    std::vector<CLYRCubeInst*> listed = project.manager->Loaded();
    // Both lists are sorted by address because use order does not matter here. A cube listed twice
    // would still show, as the vectors would differ in length.
    std::sort(loaded.begin(), loaded.end());
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, loaded) << step;
    ASSERT_EQ(project.manager->Usage(), LoadedKB(project.cubes)) << step;
    total += project.manager->Usage();
  }
  // The server's account must be the sum over both projects, so a charge booked to only one of the
  // two accounts is caught at the step that made it.
  ASSERT_EQ(ServerScope::Globals().GetServerMemUsageKB(), total) << step;
}

TEST(MemoryAccountPropertyTest, AccountsEqualTheLoadedCubesAfterRandomSequences) {
  IndexedCubes filed;
  // The check at the end searches trace records, so tracing must be on before the first step.
  ZrLog::ScopedConfiguration traces("Cube Server:Trace");
  ZrLog::RecordCapture capture;
  // Runs on across the seeds, so no cube number is used twice.
  uint32_t n = 0;
  for (uint32_t seed : {11u, 23u, 37u, 41u}) {
    SCOPED_TRACE(seed);
    // The project limits add up to 1300 KB, more than the 1024 KB of the server, so either kind of
    // limit can refuse a load.
    ServerScope server(1);  // 1024 KB for both projects
    std::mt19937 random(seed);
    Project projects[2] = {{MakeManager({.maxKB = 400, .indexUpperBound = 100, .projectId = ProjectIdOf(1)}), {}},
                           {MakeManager({.maxKB = 900, .indexUpperBound = 100, .projectId = ProjectIdOf(2)}), {}}};
    // Declared after the managers, so the registrations are destroyed before the managers they
    // refer to.
    Registered first(*projects[0].manager.Get(), ProjectIdOf(1));
    Registered second(*projects[1].manager.Get(), ProjectIdOf(2));
    for (int step = 0; step < kSteps; ++step) {
      Project& project = projects[random() % 2];
      MemoryTestManager& manager = *project.manager.Get();
      // Returns a random cube in the wanted state, or null when there is none. Callers must test
      // for null.
      auto pick = [&](bool loaded) -> CLYRCubeInst* {
        std::vector<CLYRCubeInst*> candidates;
        for (const Cube& cube : project.cubes) {
          if (IsLoaded(*cube.Get()) == loaded) candidates.push_back(cube.Get());
        }
        return candidates.empty() ? nullptr : candidates[random() % candidates.size()];
      };
      auto load = [&](CLYRCubeInst& cube) {
        // The last argument is true for three loads in four.
        const HRESULT hr = filed.Load(manager, cube, random() % 4 != 0);
        // A refusal for lack of memory is a normal outcome and leaves the cube unloaded. Other
        // codes fail the test.
        EXPECT_TRUE(hr == S_OK || hr == KPL_CUBE_EXCEED_MAX_MEMORY_USAGE ||
                    hr == KPL_CUBE_EXCEED_MAX_SERVER_MEMORY_USAGE)
            << std::hex << hr;
      };
      // Of eleven values, 0 and 1 publish, 2 and 3 load, 4 unloads, 5 deletes, 6 uses, 7
      // republishes, and 8 to 10 run the index check.
      const uint32_t operation = random() % 11;
      std::string what;
      if (operation < 2) {
        what = "publish";
        // Sizes are multiples of 3 from 24 KB (3 * 8) to 150 KB (3 * 50).
        project.cubes.push_back(filed.Filed(++n, 3 * static_cast<LONG>(8 + random() % 43)));
        load(*project.cubes.back().Get());
      } else if (operation < 4) {
        what = "load";
        if (CLYRCubeInst* cube = pick(false)) load(*cube);
      } else if (operation < 5) {
        what = "unload";
        if (CLYRCubeInst* cube = pick(true)) PageOut(manager, *cube);
      } else if (operation < 6) {
        what = "delete";
        if (!project.cubes.empty()) {
          const size_t at = random() % project.cubes.size();
          // The publishing flag is cleared first because it would keep the cube from being
          // unloaded. The page-out then comes before the erase, while the vector still holds its
          // reference.
          project.cubes[at]->ChangeStatus(0, CubeInstStatus::kBeingPublished);
          PageOut(manager, *project.cubes[at].Get());
          project.cubes.erase(project.cubes.begin() + static_cast<ptrdiff_t>(at));
        }
      } else if (operation < 7) {
        what = "use";
        // Only a loaded cube may be moved, since MoveToBack appends a cube that is absent and the
        // list would then name an unloaded one.
        if (CLYRCubeInst* cube = pick(true)) manager.List().MoveToBack(cube);
      } else if (operation < 8) {
        // A job republishes the cube (or finishes): meanwhile it cannot be unloaded.
        what = "republish";
        if (CLYRCubeInst* cube = pick(true)) {
          const bool publishing = (cube->GetStatusWord() & CubeInstStatus::kBeingPublished) != 0;
          cube->ChangeStatus(publishing ? 0 : CubeInstStatus::kBeingPublished,
                             publishing ? CubeInstStatus::kBeingPublished : 0);
        }
      } else {
        what = "index check";
        for (int grown = 0; grown < 3; ++grown) {
          // Each growth is 0 to 87 KB, and the same cube can be picked more than once before the
          // check runs.
          if (CLYRCubeInst* cube = pick(true)) IndexedCubes::GrowIndex(*cube, 3 * static_cast<LONG>(random() % 30));
        }
        EXPECT_EQ(manager.CubeIndexCheck(), 0);
      }
      ExpectAccountsMatchLoadedCubes(projects, std::to_string(step) + " " + what);
      if (HasFatalFailure()) return;
    }
  }

  // The sequences went down the roads of the index check that apply growth
  // (the one that cannot has its own test).
  std::map<std::string, int> outcomes;
  for (const ZrLog::Record& record : capture.GetRecords()) {
    for (const char* text :
         {"Cube Manager: all index is capped below upper bound", "Cube Manager: all index is dropped to lower bound",
          "Cube Manager: all cube size is updated to current after unloading", "Cube index check: Request success."}) {
      // Matches only at the start of the record, as details may follow the text. The map's size
      // then counts the distinct outcomes seen.
      if (record.text.rfind(text, 0) == 0) ++outcomes[text];
    }
  }
  EXPECT_EQ(outcomes.size(), 4u) << ::testing::PrintToString(outcomes);
}

}  // namespace
