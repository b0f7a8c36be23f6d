// Eight threads at once on one table: insertions, finds, removals, resets,
// bucket walks and backups. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <set>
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

LONG References(const ZrBase::ReferenceCounted& object) {
  object.AddRef();
  return object.Release();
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

// Finds read a bucket without its lock while one thread inserts into and
// removes from the same bucket (the chain grows, reindexes and squeezes out
// its holes) and another holds the bucket to walk it: a find of a key that
// stays always answers its own item, and no find hands out a reference while
// the walker holds the bucket.
TEST(HashTableConcurrency, FindsInOneBucketRaceItsChangesAndWalks) {
  auto table = MakeTable<LookupTable>(3);
  constexpr uint32_t kStaying = 64;
  constexpr uint32_t kComing = 512;
  std::vector<ZrBase::SmartPtrI<CubeLKUPItem>> staying, coming;
  for (uint32_t k = 0; k < kStaying; ++k) staying.push_back(MakeCounted<CubeLKUPItem>(KeyInBucket(5, k)));
  for (uint32_t k = 0; k < kComing; ++k) coming.push_back(MakeCounted<CubeLKUPItem>(KeyInBucket(5, kStaying + k)));
  for (const auto& item : staying) ASSERT_TRUE(table->Insert(item.Get(), item->GetKey()));
  std::atomic<int> changersLeft{2};

  RunTogether(kThreads, [&](uint32_t t) {
    if (t == 0) {  // grows the chain, then empties it down to the staying keys, again and again
      for (int round = 0; round < 12; ++round) {
        for (const auto& item : coming) EXPECT_TRUE(table->Insert(item.Get(), item->GetKey()));
        for (const auto& item : coming) EXPECT_EQ(table->Remove(item->GetKey(), nullptr), 0);
      }
      changersLeft.fetch_sub(1);
      return;
    }
    if (t == 1) {  // holds the bucket: the staying items gain no reference meanwhile
      for (int round = 0; round < 200; ++round) {
        auto bucket = table->LockBucket(5);
        const LONG before = References(*staying[round % kStaying]);
        int32_t walked = 0;
        bucket.ForEach([&](const GUID&, CubeLKUPItem&) { ++walked; });
        EXPECT_GE(walked, static_cast<int32_t>(kStaying));
        EXPECT_LE(References(*staying[round % kStaying]), before);  // finds may let theirs go
      }
      changersLeft.fetch_sub(1);
      return;
    }
    std::mt19937 random(t);
    while (changersLeft.load() > 0) {
      const auto& item = staying[random() % kStaying];
      EXPECT_EQ(ZrBase::AttachPtr(table->Find(item->GetKey())).Get(), item.Get());
      const auto& passing = coming[random() % kComing];
      if (auto found = ZrBase::AttachPtr(table->Find(passing->GetKey()))) {
        EXPECT_EQ(found.Get(), passing.Get());
      }
    }
  });
  EXPECT_EQ(table->GetItemCount(), static_cast<int32_t>(kStaying));
  EXPECT_EQ(CountByWalking(*table), static_cast<int32_t>(kStaying));
}

// Readers walk an item's maps without the bucket's lock while another thread
// changes them under the bucket's access, two entries per hold: a read
// never sees half a change, and a read of an absent key runs with null.
TEST(HashTableConcurrency, SharedReadsOfAnItemRaceChangesUnderTheBucketsAccess) {
  auto table = MakeTable<LookupTable>(3);
  const GUID key = KeyInBucket(5, 1);
  auto item = MakeCounted<CubeLKUPItem>(key);
  auto level1 = MakeCounted<CubeLKUPL1Item>();
  item->Entries().emplace(CLYRReportCacheL2MapKey(), level1);
  ASSERT_TRUE(table->Insert(item.Get(), key));
  const auto level1Key = [](int32_t id) {
    return CubeLKUPL1Key(std::set<int32_t>{id}, ZrCOMShared::CacheUserStruct());
  };
  std::atomic<bool> changing{true};
  std::atomic<int> sharedReads{0};

  RunTogether(kThreads, [&](uint32_t t) {
    if (t == 0) {
      for (int32_t round = 0; round < 4000; ++round) {
        auto bucket = table->LockBucketOf(key);
        CubeLKUPL1Item::Map& entries = bucket.Get(key)->Entries().begin()->second->Entries();
        if (round % 3 == 2) {
          entries.clear();
        } else {
          entries.emplace(level1Key(2 * round), KeyInBucket(0, round));
          entries.emplace(level1Key(2 * round + 1), KeyInBucket(0, round));
        }
        bucket.MarkDirty();
      }
      changing.store(false);
      return;
    }
    while (changing.load()) {
      const bool read = table->ReadItemShared(key, [&](const CubeLKUPItem* found) {
        ASSERT_EQ(found, item.Get());
        for (const auto& [level2, entries] : found->Entries()) EXPECT_EQ(entries->Entries().size() % 2, 0u);
      });
      if (read) sharedReads.fetch_add(1);
      table->ReadItemShared(KeyInBucket(5, 2), [](const CubeLKUPItem* found) { EXPECT_EQ(found, nullptr); });
    }
  });
  EXPECT_GT(sharedReads.load(), 0);
  EXPECT_EQ(References(*item), 2);  // the table's and the test's
}

}  // namespace
