// Reader slots: a writer waits for the readers of its own section only, and
// a guarded value read through a slot is never seen half-changed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/synch/critical_section.h"
#include "platform/synch/reader_slots.h"
#include "tests/support/wait_for.h"

namespace {

using ZrSynch::ReaderSlots;

TEST(ReaderSlots, AWriterWaitsOnlyForTheReadersOfItsSection) {
  ReaderSlots readers;
  const int32_t slot = readers.Enter(7);
  ASSERT_NE(slot, ReaderSlots::kNoSlot);
  readers.WaitForReadersOf(8);  // another section: returns at once

  std::atomic<bool> waiting{false};
  std::atomic<bool> passed{false};
  std::thread writer([&] {
    waiting = true;
    readers.WaitForReadersOf(7);
    passed = true;
  });
  ASSERT_TRUE(TestSupport::WaitFor([&] { return waiting.load(); }));
  EXPECT_FALSE(passed.load());  // the reader keeps it waiting
  readers.Leave(slot);
  writer.join();
  EXPECT_TRUE(passed.load());
  readers.Leave(ReaderSlots::kNoSlot);
}

// A reader whose slot is taken tries the next few, then goes without (and
// takes the lock instead).
TEST(ReaderSlots, AReaderTriesAFewSlotsThenGoesWithout) {
  ReaderSlots readers;
  std::vector<int32_t> held;
  for (int32_t slot = readers.Enter(1); slot != ReaderSlots::kNoSlot; slot = readers.Enter(1)) {
    held.push_back(slot);
    ASSERT_LE(held.size(), ReaderSlots::kSlotCount);
  }
  EXPECT_GE(held.size(), 2u);
  EXPECT_LT(held.size(), ReaderSlots::kSlotCount);
  readers.Leave(held.back());
  EXPECT_EQ(readers.Enter(2), held.back());
}

// The protocol a table's bucket follows: writers take the lock, raise the
// flag and wait for the readers; readers that see the flag take the lock.
TEST(ReaderSlots, ReadersNeverSeeAHalfWrittenPair) {
  ReaderSlots readers;
  ZrSynch::CriticalSection lock(ZrSynch::LockCategory::kLeaf);
  std::atomic<bool> writing{false};
  uint64_t first = 0, second = 0;  // equal whenever a reader looks
  std::atomic<bool> done{false};
  std::atomic<int64_t> torn{0}, unlocked{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        const int32_t slot = readers.Enter(1);
        if (slot != ReaderSlots::kNoSlot && !writing.load()) {
          if (first != second) ++torn;
          ++unlocked;
          readers.Leave(slot);
          continue;
        }
        readers.Leave(slot);
        ZrSynch::CriticalSection::SmartLock guard(lock);
        if (first != second) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    ZrSynch::CriticalSection::SmartLock guard(lock);
    writing.store(true);
    readers.WaitForReadersOf(1);
    ++first;
    ++second;
    writing.store(false, std::memory_order_release);
  }
  ASSERT_TRUE(TestSupport::WaitFor([&] { return unlocked.load() > 0; }));
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
