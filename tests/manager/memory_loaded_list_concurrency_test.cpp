// The loaded-cube list's moves from many threads at once, beside threads that
// read the list: no entry is lost or doubled, each thread's cubes end in the
// order of its own last moves, and the queue of moves gives every putter's
// references back in its order, also when it runs full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "CubeServer/manager/memory/touch_queue.h"
#include "tests/support/memory_manager_fixture.h"

namespace {

using namespace MemoryTest;

constexpr int kThreads = 8;
constexpr int kCubesPerThread = 8;
constexpr int kMovesPerThread = 4000;

// Release returns the count that is left, so taking one off leaves out the caller's own reference.
// With one smart pointer and one list entry, AddRef makes 3, Release returns 2 and the result is
// 1. The caller must hold a reference, or the unsigned result wraps.
ULONG OtherReferences(CLYRCubeInst* cube) {
  cube->AddRef();
  return cube->Release() - 1;
}

// Each thread moves only its own eight cubes. How the threads interleave is left open, so only the
// order within one thread's cubes can be checked.
TEST(MemoryLoadedListConcurrencyTest, MovesFromEightThreadsKeepEachThreadsOrder) {
  std::vector<std::vector<ZrCOM::ComPtr<CLYRCubeInst>>> cubes(kThreads);
  LoadedCubeList list;
  uint32_t n = 0;
  for (auto& own : cubes) {
    for (int i = 0; i < kCubesPerThread; ++i) {
      own.push_back(PlainCube(++n, 10));
      list.Add(own.back().Get());
    }
  }
  std::atomic<int> running{kThreads};
  std::atomic<int> badSnapshots{0};
  std::thread reader([&] {
    while (running.load() > 0) {
      LoadedCubeList::Entries snapshot;
      list.Snapshot(snapshot);
      std::vector<CLYRCubeInst*> seen;
      for (const auto& entry : snapshot) seen.push_back(entry.Get());
      std::sort(seen.begin(), seen.end());
      // Nothing is added or removed while the movers run, so each snapshot must hold all 64 cubes.
      // Sorting puts a doubled entry next to its twin.
      if (seen.size() != n || std::adjacent_find(seen.begin(), seen.end()) != seen.end()) ++badSnapshots;
      size_t visited = 0;
      // Ends the walk at the fifth visit, so partial walks also run beside the moves.
      list.WalkFromFront([&](CLYRCubeInst&) { return ++visited < 5; });
    }
  });
  // Each thread's cubes from the one it moved least recently to the last.
  std::vector<std::vector<CLYRCubeInst*>> lastOrder(kThreads);
  std::vector<std::thread> movers;
  for (int t = 0; t < kThreads; ++t) {
    movers.emplace_back([&, t] {
      std::mt19937 random(77 + t);
      std::vector<CLYRCubeInst*>& order = lastOrder[static_cast<size_t>(t)];
      for (const auto& cube : cubes[static_cast<size_t>(t)]) order.push_back(cube.Get());
      for (int m = 0; m < kMovesPerThread; ++m) {
        CLYRCubeInst* cube = cubes[static_cast<size_t>(t)][random() % kCubesPerThread].Get();
        list.MoveToBack(cube);
        // Repeats the move on a plain vector that only this thread touches until it is joined.
        order.erase(std::find(order.begin(), order.end(), cube));
        order.push_back(cube);
      }
      --running;
    });
  }
  for (std::thread& mover : movers) mover.join();
  reader.join();
  EXPECT_EQ(badSnapshots.load(), 0);

  LoadedCubeList::Entries snapshot;
  list.Snapshot(snapshot);
  ASSERT_EQ(snapshot.size(), n);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<CLYRCubeInst*> mine;
    for (const auto& entry : snapshot) {
      const auto& own = cubes[static_cast<size_t>(t)];
      if (std::any_of(own.begin(), own.end(), [&](const auto& cube) { return cube.Get() == entry.Get(); })) {
        mine.push_back(entry.Get());
      }
    }
    EXPECT_EQ(mine, lastOrder[static_cast<size_t>(t)]) << "thread " << t;
  }
  // The snapshot holds a reference per entry, which would make the counts below 2 instead of 1.
  snapshot.clear();
  for (const auto& own : cubes) {
    for (const auto& cube : own) EXPECT_EQ(OtherReferences(cube.Get()), 1u);  // the list's entry alone
  }
}

// Reaching zero deletes nothing: the vectors own the objects, and the count only shows whether
// references balance. It is atomic because putters and the taking thread change it at once.
struct Counted {
  void AddRef() { references.fetch_add(1); }
  void Release() { references.fetch_sub(1); }
  std::atomic<int> references{0};
};

TEST(MemoryLoadedListConcurrencyTest, TheQueueGivesEachPuttersReferencesInItsOrder) {
  constexpr int kPutters = 4;
  constexpr int kPuts = 20000;
  std::vector<std::vector<Counted>> objects(kPutters);
  for (auto& own : objects) own = std::vector<Counted>(kPuts);
  TouchQueue<Counted, 8> queue;  // small, so that it runs full often
  std::atomic<int> putting{kPutters};
  std::vector<std::thread> putters;
  for (int p = 0; p < kPutters; ++p) {
    putters.emplace_back([&, p] {
      // A full queue refuses the put. Retrying the same object before going on to the next keeps
      // this putter's order.
      for (Counted& object : objects[static_cast<size_t>(p)]) {
        while (!queue.TryPut(&object)) std::this_thread::yield();
      }
      --putting;
    });
  }
  // For each putter, the index of the object that must come out next.
  std::vector<size_t> next(kPutters, 0);
  int outOfOrder = 0;
  std::vector<ZrBase::SmartPtrI<Counted>> taken;
  const auto check = [&] {
    for (const auto& object : taken) {
      for (int p = 0; p < kPutters; ++p) {
        const auto& own = objects[static_cast<size_t>(p)];
        // Each putter's objects lie in one contiguous block, so the address tells whose object
        // this is.
        if (object.Get() >= own.data() && object.Get() < own.data() + own.size()) {
          if (object.Get() != &own[next[static_cast<size_t>(p)]]) ++outOfOrder;
          ++next[static_cast<size_t>(p)];
        }
      }
    }
    // Drops the references just taken and empties the vector for the next round.
    taken.clear();
  };
  // Taking must go on while putters run, as they would otherwise spin on a full queue forever.
  while (putting.load() > 0) {
    queue.TakeAll(taken);
    check();
  }
  for (std::thread& putter : putters) putter.join();
  // Objects put after the loop's last take are still queued here.
  queue.TakeAll(taken);
  check();
  EXPECT_EQ(outOfOrder, 0);
  for (int p = 0; p < kPutters; ++p) EXPECT_EQ(next[static_cast<size_t>(p)], static_cast<size_t>(kPuts));
  for (const auto& own : objects) {
    for (const Counted& object : own) ASSERT_EQ(object.references.load(), 0);
  }
}

}  // namespace
