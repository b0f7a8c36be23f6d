#include "platform/synch/reader_slots.h"

#include <thread>

namespace ZrSynch {

namespace {

constexpr uint32_t kTries = 4;
constexpr int kSpinsBeforeYield = 64;

// Threads take slots in the order they first read, so the first
// kSlotCount readers never share one.
uint32_t ThreadSlot() noexcept {
  static std::atomic<uint32_t> next{0};
  thread_local const uint32_t mine = next.fetch_add(1, std::memory_order_relaxed) % ReaderSlots::kSlotCount;
  return mine;
}

}  // namespace

int32_t ReaderSlots::Enter(uint32_t section) noexcept {
  const uint32_t first = ThreadSlot();
  for (uint32_t tried = 0; tried < kTries; ++tried) {
    const uint32_t at = (first + tried) % kSlotCount;
    uint32_t expected = 0;
    if (slots_[at].section.load(std::memory_order_relaxed) == 0 &&
        slots_[at].section.compare_exchange_strong(expected, section, std::memory_order_seq_cst)) {
      return static_cast<int32_t>(at);
    }
  }
  return kNoSlot;
}

void ReaderSlots::WaitForReadersOf(uint32_t section) const noexcept {
  for (uint32_t at = 0; at < kSlotCount; ++at) {
    // A reader stays only for a few loads; one that was preempted in its
    // slot gets the processor back sooner when the writer yields.
    for (int spins = 0; slots_[at].section.load(std::memory_order_seq_cst) == section; ++spins) {
      if (spins >= kSpinsBeforeYield) std::this_thread::yield();
    }
  }
}

bool ReaderSlots::AnyAtOrBelow(uint32_t section) const noexcept {
  for (uint32_t at = 0; at < kSlotCount; ++at) {
    const uint32_t shown = slots_[at].section.load(std::memory_order_seq_cst);
    if (shown != 0 && shown <= section) return true;
  }
  return false;
}

}  // namespace ZrSynch
