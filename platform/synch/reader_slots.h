// ZrSynch::ReaderSlots: lets short readers of a structure that is guarded by
// exclusive locks (one per section, such as a hash bucket) pass without
// writing any cache line that another reader writes too. Each reading thread
// shows the section it reads in a slot of its own; a writer that holds the
// section's lock raises the section's writing flag and then waits until no
// slot shows the section. A reader that finds the flag raised, or no free
// slot, takes the lock instead.
//
//   const int32_t slot = readers.Enter(section);          // shows the section
//   if (slot != ReaderSlots::kNoSlot && !writing.load()) { read; }
//   readers.Leave(slot);
//   ...
//   lock.Lock(); writing.store(true); readers.WaitForReadersOf(section);
//
// The flag and the slots are seq_cst atomics: of a reader's store to its slot
// followed by its load of the flag, and a writer's store to the flag
// followed by its loads of the slots, at least one side sees the other's
// store, so no reader reads while a writer changes the section.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ZrSynch {

class ReaderSlots {
 public:
  static constexpr uint32_t kSlotCount = 64;
  static constexpr int32_t kNoSlot = -1;

  ReaderSlots() : slots_(std::make_unique<Slot[]>(kSlotCount)) {}
  ReaderSlots(const ReaderSlots&) = delete;
  ReaderSlots& operator=(const ReaderSlots&) = delete;

  // Shows `section` (not 0) in a free slot, the calling thread's own when
  // free: the slot, or kNoSlot when none of the few it tried was free.
  int32_t Enter(uint32_t section) noexcept;
  // Gives the slot back (kNoSlot is ignored).
  void Leave(int32_t slot) noexcept {
    if (slot != kNoSlot) slots_[static_cast<uint32_t>(slot)].section.store(0, std::memory_order_release);
  }
  // Returns once no slot shows `section`; readers that enter after the
  // writer's flag was raised see it and do not count.
  void WaitForReadersOf(uint32_t section) const noexcept;
  // Whether a slot shows a section from 1 to `section`, at this moment.
  bool AnyAtOrBelow(uint32_t section) const noexcept;

 private:
  struct alignas(64) Slot {
    std::atomic<uint32_t> section{0};
  };
  const std::unique_ptr<Slot[]> slots_;
};

}  // namespace ZrSynch
