// Read gate: a reader passes only while no change is open, nested changes
// included; readers passing on many threads while a writer changes the
// fields under its lock never see half a change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/synch/read_gate.h"
#include "tests/support/wait_for.h"

namespace {

using ZrSynch::ReadGate;

TEST(ReadGate, AReaderPassesOnlyWhileNoChangeIsOpen) {
  ReadGate gate;
  EXPECT_TRUE(gate.Enter());
  {
    const ReadGate::Change outer(gate);
    EXPECT_FALSE(gate.Enter());
    { const ReadGate::Change inner(gate); }
    EXPECT_FALSE(gate.Enter());  // the outer change is still open
  }
  EXPECT_TRUE(gate.Enter());
  // Passes held at once each take a slot of their own and give it back.
  {
    std::vector<ReadGate::Pass> passes;
    for (int i = 0; i < 3; ++i) passes.push_back(gate.Enter());
    for (const ReadGate::Pass& pass : passes) EXPECT_TRUE(pass);
    const ReadGate::Pass moved = std::move(passes[0]);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(passes[0]);
  }
  { const ReadGate::Change change(gate); }  // waits for no reader: every slot was given back
  EXPECT_TRUE(gate.Enter());
}

TEST(ReadGate, ReadersOnManyThreadsNeverSeeHalfAChange) {
  constexpr int kReaders = 6;
  constexpr uint64_t kChanges = 3000;
  ReadGate gate;
  std::mutex lock;
  uint64_t first = 0;  // guarded by lock, changed in a change of gate
  uint64_t second = 0;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0};
  std::atomic<uint64_t> passed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        uint64_t a = 0;
        uint64_t b = 0;
        if (const ReadGate::Pass pass = gate.Enter()) {
          a = first;
          b = second;
          ++passed;
        } else {
          std::lock_guard hold(lock);
          a = first;
          b = second;
        }
        if (a != b) ++torn;
      }
    });
  }
  // The readers are under way before the first change and pass between the
  // changes too (a reader thread may start only after a fast writer is done).
  EXPECT_TRUE(TestSupport::WaitFor([&] { return passed.load() > 0; }));
  for (uint64_t i = 1; i <= kChanges; ++i) {
    if (i == kChanges / 2) {
      const uint64_t before = passed.load();
      EXPECT_TRUE(TestSupport::WaitFor([&] { return passed.load() > before; }));
    }
    std::lock_guard hold(lock);
    const ReadGate::Change change(gate);
    first = i;
    if (i % 2 == 0) {
      const ReadGate::Change nested(gate);  // as a re-entrant lock's inner hold does
      second = i;
    } else {
      second = i;
    }
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(passed.load(), 0u);
}

}  // namespace
