// Eight threads at once on one table: insertions, finds, removals, resets,
// bucket walks and backups. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

// Threads released together work on one shared LookupTable, and after they have joined, a walk
// over the buckets is compared with the table's own item count. In the first test each thread has
// keys of its own, so every result can be predicted. In the second, six workers share 400 keys
// with a resetting thread and a walking one, so during the run only what holds under any
// interleaving is checked.
constexpr uint32_t kThreads = 8;

template <class Body>
void RunTogether(uint32_t count, Body body) {
  std::latch start(count);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < count; ++t) {
    // t is captured by value because the loop goes on changing it while the threads start. The
    // latch holds each body back until the last thread has arrived, so the bodies overlap.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The bucket guard is a temporary that lives until ForEach is done, so one bucket is locked at a
// time. While other threads work, the total is therefore no view of a single moment and need not
// equal GetItemCount.
int32_t CountByWalking(LookupTable& table) {
  int32_t total = 0;
  for (uint32_t bucket = 0; bucket < table.GetBucketCount(); ++bucket) {
    table.LockBucket(bucket).ForEach([&](const GUID& key, CubeLKUPItem& item) {
      EXPECT_EQ(item.GetKey(), key);
      ++total;
    });
  }
  return total;
}

TEST(HashTableConcurrency, EachThreadSeesItsOwnWork) {
  constexpr uint32_t kKeys = 1500;
  auto table = MakeTable<LookupTable>(3);
  RunTogether(kThreads, [&](uint32_t t) {
    std::vector<ZrBase::SmartPtrI<CubeLKUPItem>> items;
    // Serials t * kKeys + k keep the threads' keys apart (thread 1 begins at 1500), while k % 8
    // makes all threads use the same eight buckets.
    for (uint32_t k = 0; k < kKeys; ++k) items.push_back(MakeCounted<CubeLKUPItem>(KeyInBucket(k % 8, t * kKeys + k)));
    for (const auto& item : items) EXPECT_TRUE(table->Insert(item.Get(), item->GetKey()));
    for (uint32_t k = 0; k < kKeys; ++k) {
      const GUID& key = items[k]->GetKey();
      // Find returns a pointer with a reference of its own. AttachPtr takes that reference over
      // and releases it at the end of the statement; a bare comparison would leak it.
      EXPECT_EQ(ZrBase::AttachPtr(table->Find(key)).Get(), items[k].Get());
      if (k % 2 == 0) {
        CubeLKUPItem* removed = nullptr;
        EXPECT_EQ(table->Remove(key, &removed), 0);
        EXPECT_EQ(ZrBase::AttachPtr(removed).Get(), items[k].Get());
        EXPECT_EQ(table->Find(key), nullptr);
      } else {
        EXPECT_FALSE(table->Insert(items[k].Get(), key));
      }
    }
  });
  // Each thread removes its 750 even keys, so 8 * 1500 / 2 = 6000 items remain.
  EXPECT_EQ(table->GetItemCount(), static_cast<int32_t>(kThreads * kKeys / 2));
  EXPECT_EQ(CountByWalking(*table), table->GetItemCount());
}

TEST(HashTableConcurrency, ResetsWalksAndBackupsRaceTheOtherOperations) {
  TableFolder folder;
  const std::u16string prefix = folder.Prefix(u"CubeLKUP");
  auto table = MakeTable<LookupTable>(2);
  constexpr uint32_t kKeySpace = 400;
  std::vector<ZrBase::SmartPtrI<CubeLKUPItem>> items;
  for (uint32_t k = 0; k < kKeySpace; ++k) items.push_back(MakeCounted<CubeLKUPItem>(KeyInBucket(k % 4, k)));
  // The six workers still running. Threads 0 and 1 loop until this is zero, so each worker must
  // decrement it once, after its last step.
  std::atomic<int> workersLeft{kThreads - 2};

  RunTogether(kThreads, [&](uint32_t t) {
    if (t == 0) {  // resets until the workers are done
      while (workersLeft.load() > 0) EXPECT_TRUE(table->Reset());
      return;
    }
    if (t == 1) {  // walks and backups
      while (workersLeft.load() > 0) {
        EXPECT_GE(CountByWalking(*table), 0);
        table->Backup(prefix.c_str(), -3, nullptr);
      }
      return;
    }
    std::mt19937 random(t);
    for (int step = 0; step < 4000; ++step) {
      const auto& item = items[random() % kKeySpace];
      const GUID& key = item->GetKey();
      switch (random() % 3) {
        case 0:
          table->Insert(item.Get(), key);
          break;
        case 1:
          // Each key is only ever inserted with its one item, so a hit must be that item. A miss
          // is just as valid, since another worker or a reset may have removed it.
          if (auto found = ZrBase::AttachPtr(table->Find(key))) {
            EXPECT_EQ(found.Get(), item.Get());
          }
          break;
        default: {
          CubeLKUPItem* removed = nullptr;
          const int32_t result = table->Remove(key, &removed);
          EXPECT_TRUE(result == 0 || result == 1);
          EXPECT_EQ(ZrBase::AttachPtr(removed).Get(), result == 0 ? item.Get() : nullptr);
        }
      }
    }
    workersLeft.fetch_sub(1);
  });

  // The count follows every change, resets included.
  EXPECT_EQ(CountByWalking(*table), table->GetItemCount());
  ASSERT_TRUE(table->Backup(prefix.c_str(), -3, nullptr));
  auto restored = MakeTable<LookupTable>(2);
  restored->Restore(4, prefix.c_str(), 0);
  EXPECT_EQ(restored->GetItemCount(), table->GetItemCount());
}

}  // namespace
