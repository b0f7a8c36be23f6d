// Deferred release: what an owner takes out is released at once when no pin
// holds it, else at the end of the last pin made before; pins made after do
// not hold it; and readers that pinned never see a released object.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/synch/deferred_release.h"
#include "platform/synch/mutex.h"

namespace {

using ZrSynch::DeferredRelease;

TEST(DeferredRelease, ARetiredReleaseWaitsForThePinsMadeBeforeItsClose) {
  DeferredRelease pins;
  int released = 0;
  pins.Retire(pins.CloseUnderLock(), [&] { ++released; });
  EXPECT_EQ(released, 1);  // no pin: at once

  DeferredRelease::Pin first = pins.PinUnderLock();
  DeferredRelease::Pin second = pins.PinUnderLock();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const uint32_t ticket = pins.CloseUnderLock();
  DeferredRelease::Pin later = pins.PinUnderLock();  // does not hold what was closed
  ASSERT_TRUE(later);
  pins.Retire(ticket, [&] { ++released; });
  EXPECT_EQ(released, 1);
  first = DeferredRelease::Pin();
  EXPECT_EQ(released, 1);
  DeferredRelease::Pin moved = std::move(second);
  EXPECT_FALSE(second);
  moved = DeferredRelease::Pin();  // the last pin made before the close
  EXPECT_EQ(released, 2);
  later = DeferredRelease::Pin();
  EXPECT_EQ(released, 2);
}

TEST(DeferredRelease, APinIsRefusedWhenNoSlotIsFree) {
  DeferredRelease pins;
  std::vector<DeferredRelease::Pin> held;
  for (DeferredRelease::Pin pin = pins.PinUnderLock(); pin; pin = pins.PinUnderLock()) {
    held.push_back(std::move(pin));
    ASSERT_LE(held.size(), ZrSynch::ReaderSlots::kSlotCount);
  }
  EXPECT_FALSE(held.empty());
  held.pop_back();
  EXPECT_TRUE(pins.PinUnderLock());
}

// Readers pin under the owner's lock and use the object they read after it;
// the owner replaces the object again and again and retires the old one. No
// reader sees a released object, and every object is released in the end.
TEST(DeferredRelease, PinnedReadersNeverSeeAReleasedObject) {
  struct Object {
    std::atomic<int> alive{1};
  };
  constexpr int kReaders = 6;
  constexpr int kReplacements = 3000;
  DeferredRelease pins;
  ZrSynch::Mutex ownerLock{ZrSynch::LockCategory::kLeaf};
  std::unique_ptr<Object> current = std::make_unique<Object>();
  std::atomic<int> made{1};
  std::atomic<int> released{0};
  std::atomic<bool> replacing{true};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (replacing.load()) {
        DeferredRelease::Pin pin;
        Object* object = nullptr;
        {
          std::lock_guard<ZrSynch::Mutex> hold(ownerLock);
          pin = pins.PinUnderLock();
          if (!pin) continue;
          object = current.get();
        }
        for (int look = 0; look < 16; ++look) EXPECT_EQ(object->alive.load(), 1);
      }
    });
  }
  for (int round = 0; round < kReplacements; ++round) {
    std::unique_ptr<Object> taken;
    uint32_t ticket = 0;
    {
      std::lock_guard<ZrSynch::Mutex> hold(ownerLock);
      taken = std::move(current);
      current = std::make_unique<Object>();
      made.fetch_add(1);
      ticket = pins.CloseUnderLock();
    }
    pins.Retire(ticket, [&released, object = std::shared_ptr<Object>(std::move(taken))] {
      object->alive.store(0);
      released.fetch_add(1);
    });
  }
  replacing.store(false);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(released.load(), made.load() - 1);  // all but the current one
}

}  // namespace
