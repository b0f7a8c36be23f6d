// The loaded-cube list: least recently used at the front, one reference per
// entry, duplicates kept, snapshots that hold their own references.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/support/memory_manager_fixture.h"

namespace {

using namespace MemoryTest;

std::vector<CLYRCubeInst*> Entries(const LoadedCubeList& list) {
  LoadedCubeList::Entries snapshot;
  EXPECT_EQ(list.Snapshot(snapshot), 0);
  std::vector<CLYRCubeInst*> cubes;
  for (const auto& entry : snapshot) cubes.push_back(entry.Get());
  return cubes;
}

// The count of references beyond the caller's own.
ULONG OtherReferences(CLYRCubeInst* cube) {
  cube->AddRef();
  return cube->Release() - 1;
}

// `count` plain cubes of 10 KB, ids from 1.
std::vector<ZrCOM::ComPtr<CLYRCubeInst>> PlainCubes(int count) {
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  for (int i = 0; i < count; ++i) cubes.push_back(PlainCube(static_cast<uint32_t>(i + 1), 10));
  return cubes;
}

// A small linear congruential generator, so each run walks the same steps.
struct Steps {
  uint32_t seed;
  uint32_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }
};

TEST(MemoryLoadedListTest, KeepsUseOrderAndOneReferencePerEntry) {
  auto a = PlainCube(1, 10);
  auto b = PlainCube(2, 10);
  auto c = PlainCube(3, 10);
  LoadedCubeList list;
  EXPECT_EQ(list.Add(nullptr), 1);
  EXPECT_EQ(list.MoveToBack(nullptr), 1);
  EXPECT_EQ(list.Remove(nullptr), 1);

  ASSERT_EQ(list.Add(a.Get()), 0);
  ASSERT_EQ(list.Add(b.Get()), 0);
  ASSERT_EQ(list.Add(a.Get()), 0);  // a second entry, not refused
  EXPECT_EQ(OtherReferences(a.Get()), 2u);
  EXPECT_EQ(Entries(list), (std::vector<CLYRCubeInst*>{a.Get(), b.Get(), a.Get()}));

  EXPECT_EQ(list.MoveToBack(a.Get()), 0);  // its first entry moves
  EXPECT_EQ(Entries(list), (std::vector<CLYRCubeInst*>{b.Get(), a.Get(), a.Get()}));
  EXPECT_EQ(list.MoveToBack(c.Get()), 0);  // absent: appended
  EXPECT_EQ(Entries(list), (std::vector<CLYRCubeInst*>{b.Get(), a.Get(), a.Get(), c.Get()}));

  EXPECT_EQ(list.Remove(a.Get()), 0);  // one refund, one entry
  EXPECT_EQ(OtherReferences(a.Get()), 1u);
  EXPECT_EQ(Entries(list), (std::vector<CLYRCubeInst*>{b.Get(), a.Get(), c.Get()}));
  EXPECT_EQ(list.Remove(PlainCube(4, 10).Get()), 0);  // absent: nothing
  EXPECT_EQ(Entries(list).size(), 3u);

  LoadedCubeList::Entries snapshot;
  list.Snapshot(snapshot);
  list.Clear();
  EXPECT_TRUE(Entries(list).empty());
  EXPECT_EQ(OtherReferences(b.Get()), 1u);  // the snapshot's own
  LoadedCubeList::ReleaseSnapshot(snapshot);
  EXPECT_TRUE(snapshot.empty());
  EXPECT_EQ(OtherReferences(b.Get()), 0u);
}

// Random adds, moves and removals over a few cubes (duplicates included) keep
// the list in the order a plain walk of the entries would give.
TEST(MemoryLoadedListTest, MatchesAPlainListUnderRandomUse) {
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  for (int i = 0; i < 4; ++i) cubes.push_back(PlainCube(static_cast<uint32_t>(i + 1), 10));
  LoadedCubeList list;
  std::vector<CLYRCubeInst*> model;
  uint32_t seed = 12345;
  for (int step = 0; step < 2000; ++step) {
    seed = seed * 1103515245u + 12345u;
    CLYRCubeInst* cube = cubes[(seed >> 8) % cubes.size()].Get();
    const auto first = std::find(model.begin(), model.end(), cube);
    switch ((seed >> 16) % 3) {
      case 0:
        ASSERT_EQ(list.Add(cube), 0);
        model.push_back(cube);
        break;
      case 1:
        ASSERT_EQ(list.MoveToBack(cube), 0);
        if (first != model.end()) model.erase(first);
        model.push_back(cube);
        break;
      default:
        ASSERT_EQ(list.Remove(cube), 0);
        if (first != model.end()) model.erase(first);
        break;
    }
    ASSERT_EQ(Entries(list), model) << "after step " << step;
  }
}

// Random adds, moves, removals, steady marks (some with a mark that a later
// move or change made stale), changes and changes of percent: the unsteady
// snapshot always holds, in list order, every entry of the cubes that a
// plain model does not count as steady.
TEST(MemoryLoadedListTest, SnapshotsTheEntriesOfCubesNotSteadyInListOrder) {
  std::vector<ZrCOM::ComPtr<CLYRCubeInst>> cubes;
  for (int i = 0; i < 5; ++i) cubes.push_back(PlainCube(static_cast<uint32_t>(i + 1), 10));
  LoadedCubeList list;
  std::vector<CLYRCubeInst*> model;
  std::set<CLYRCubeInst*> steady;
  std::map<CLYRCubeInst*, uint64_t> marks;       // from the last unsteady snapshot
  std::set<CLYRCubeInst*> touchedSinceSnapshot;  // their marks are stale
  LONG percent = 0;  // a fresh list counts cubes steady at 0
  LONG snapshotPercent = 0;
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    CLYRCubeInst* cube = cubes[std::uniform_int_distribution<size_t>(0, cubes.size() - 1)(random)].Get();
    const auto first = std::find(model.begin(), model.end(), cube);
    switch (std::uniform_int_distribution<int>(0, 6)(random)) {
      case 0:
        list.Add(cube);
        model.push_back(cube);
        steady.erase(cube);
        touchedSinceSnapshot.insert(cube);
        break;
      case 1:
        list.MoveToBack(cube);
        if (first != model.end()) model.erase(first);
        model.push_back(cube);
        steady.erase(cube);
        touchedSinceSnapshot.insert(cube);
        break;
      case 2:
        list.Remove(cube);
        if (first != model.end()) model.erase(first);
        if (std::find(model.begin(), model.end(), cube) == model.end()) {
          steady.erase(cube);
          touchedSinceSnapshot.insert(cube);  // a cube that joins again starts afresh
        }
        break;
      case 3:
        list.MarkChanged(cube);
        if (first != model.end()) {
          steady.erase(cube);
          touchedSinceSnapshot.insert(cube);
        }
        break;
      case 4:
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0) percent = percent == 50 ? 25 : 50;
        break;
      default:
        if (marks.count(cube) != 0) {
          list.MarkSteady(cube, marks[cube], percent);
          if (first != model.end() && touchedSinceSnapshot.count(cube) == 0 && percent == snapshotPercent) {
            steady.insert(cube);
          }
        }
        break;
    }
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0) continue;  // marks go stale meanwhile
    if (percent != snapshotPercent) steady.clear();
    snapshotPercent = percent;
    std::vector<LoadedCubeList::Unsteady> snapshot;
    ASSERT_EQ(list.SnapshotUnsteady(snapshot, percent), 0);
    std::vector<CLYRCubeInst*> unsteady;
    for (const auto& entry : snapshot) {
      unsteady.push_back(entry.cube.Get());
      marks[entry.cube.Get()] = entry.mark;
      touchedSinceSnapshot.erase(entry.cube.Get());
    }
    std::vector<CLYRCubeInst*> expected;
    for (CLYRCubeInst* entry : model) {
      if (steady.count(entry) == 0) expected.push_back(entry);
    }
    ASSERT_EQ(unsteady, expected) << "after step " << step;
    ASSERT_EQ(Entries(list), model) << "after step " << step;
  }
}

// Long runs of moves between reads (many more than wait at once for the
// list's lock) and adds and removals among them leave the list in the order
// of a plain list that made every move at once; clearing it drops every
// reference it and its waiting moves held.
TEST(MemoryLoadedListTest, ManyMovesBetweenReadsKeepThePlainOrder) {
  const auto cubes = PlainCubes(40);
  LoadedCubeList list;
  std::vector<CLYRCubeInst*> model;
  Steps next{4242};
  for (int round = 0; round < 60; ++round) {
    const uint32_t moves = next() % 700;
    for (uint32_t m = 0; m < moves; ++m) {
      CLYRCubeInst* cube = cubes[next() % cubes.size()].Get();
      const auto first = std::find(model.begin(), model.end(), cube);
      const uint32_t what = next() % 20;
      if (what == 0) {
        ASSERT_EQ(list.Add(cube), 0);
        model.push_back(cube);
      } else if (what == 1) {
        ASSERT_EQ(list.Remove(cube), 0);
        if (first != model.end()) model.erase(first);
      } else {
        ASSERT_EQ(list.MoveToBack(cube), 0);
        if (first != model.end()) model.erase(first);
        model.push_back(cube);
      }
    }
    ASSERT_EQ(Entries(list), model) << "after round " << round;
  }
  for (int m = 0; m < 30; ++m) list.MoveToBack(cubes[static_cast<size_t>(m)].Get());
  list.Clear();
  for (const auto& cube : cubes) EXPECT_EQ(OtherReferences(cube.Get()), 0u);
}

// A walk from the front over a random list (duplicates included, longer
// than its first windows) visits the distinct instances in list order and
// stops where the visit says, also when each visit takes its cube out of the
// list as an unload does.
TEST(MemoryLoadedListTest, WalksFromTheFrontLikeAPlainListOfDistinctCubes) {
  const auto cubes = PlainCubes(120);
  LoadedCubeList list;
  std::vector<CLYRCubeInst*> model;
  Steps next{777};
  for (int step = 0; step < 400; ++step) {
    for (int change = 0; change < 8; ++change) {
      CLYRCubeInst* cube = cubes[next() % cubes.size()].Get();
      const auto first = std::find(model.begin(), model.end(), cube);
      if (next() % 4 != 0) {
        ASSERT_EQ(list.Add(cube), 0);
        model.push_back(cube);
      } else if (first != model.end()) {
        ASSERT_EQ(list.Remove(cube), 0);
        model.erase(first);
      }
    }
    std::vector<CLYRCubeInst*> distinct;
    for (CLYRCubeInst* cube : model) {
      if (std::find(distinct.begin(), distinct.end(), cube) == distinct.end()) distinct.push_back(cube);
    }
    const size_t stopAfter = next() % (distinct.size() + 2);
    const bool removing = next() % 2 == 0;
    std::vector<CLYRCubeInst*> visited;
    list.WalkFromFront([&](CLYRCubeInst& cube) {
      visited.push_back(&cube);
      if (removing) list.Remove(&cube);
      return visited.size() < stopAfter;
    });
    const size_t expected = std::min(distinct.size(), std::max<size_t>(stopAfter, 1));
    ASSERT_EQ(visited, std::vector<CLYRCubeInst*>(distinct.begin(), distinct.begin() + static_cast<ptrdiff_t>(expected)))
        << "after step " << step;
    if (removing) {
      for (CLYRCubeInst* cube : visited) model.erase(std::find(model.begin(), model.end(), cube));
    }
    ASSERT_EQ(Entries(list), model) << "after step " << step;
  }
}

// A charge with an instance appends it, a refund with it removes its first
// entry, a cube handed to a report moves to the back, and swapping unloads
// from the front.
TEST(MemoryLoadedListTest, ChargesRefundsAndUseOrderTheList) {
  ServerScope server;
  auto manager = MakeManager({.maxKB = 300});
  auto a = PlainCube(1, 100);
  auto b = PlainCube(2, 100);
  auto c = PlainCube(3, 100);
  for (auto* cube : {a.Get(), b.Get(), c.Get()}) ASSERT_TRUE(LoadInto(*manager.Get(), *cube));
  manager->List().MoveToBack(a.Get());
  EXPECT_EQ(manager->Loaded(), (std::vector<CLYRCubeInst*>{b.Get(), c.Get(), a.Get()}));

  auto d = PlainCube(4, 150);
  ASSERT_EQ(manager->ReserveMemUsage(d.Get(), true), S_OK);
  EXPECT_FALSE(IsLoaded(*b.Get()));
  EXPECT_FALSE(IsLoaded(*c.Get()));
  EXPECT_TRUE(IsLoaded(*a.Get()));
  EXPECT_EQ(manager->Loaded(), (std::vector<CLYRCubeInst*>{a.Get(), d.Get()}));

  // A load that fails after reserving gives the reservation back.
  EXPECT_TRUE(manager->ReleaseMemUsage(d.Get()));
  EXPECT_EQ(manager->Loaded(), (std::vector<CLYRCubeInst*>{a.Get()}));
  EXPECT_EQ(manager->Usage(), 100);
}

}  // namespace
