// ZrSynch::ReadGate: lets short readers of fields that an owner's exclusive
// lock guards read them without the lock, so that readers on many threads
// write no shared cache line (the lock's). A reader shows itself in a reader
// slot of its own (ReaderSlots) and reads when no change is open; every
// write of the fields happens under the owner's lock inside a Change, which
// waits for the readers in slots and sends those that come meanwhile to the
// lock.
//
//   if (const ReadGate::Pass pass = gate.Enter()) { read; }   // no lock
//   else { lock; read; }
//   ...
//   lock; { const ReadGate::Change change(gate); write; }
//
// Changes nest (a re-entrant lock's inner hold may open one too). A reader
// holding a pass must not wait for the owner's lock nor open a change.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/synch/reader_slots.h"

namespace ZrSynch {

class ReadGate {
 public:
  // A reader's pass: the fields may be read without the lock while it lives
  // when it is true; false when a change is open or no slot was free.
  class Pass {
   public:
    Pass(Pass&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), slot_(std::exchange(other.slot_, ReaderSlots::kNoSlot)) {}
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_ != nullptr) gate_->slots_.Leave(slot_);
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class ReadGate;
    Pass(ReadGate* gate, int32_t slot) : gate_(gate), slot_(slot) {}
    ReadGate* gate_;
    int32_t slot_;
  };

  // Held under the owner's lock by every write of the fields.
  class Change {
   public:
    explicit Change(ReadGate& gate) noexcept : gate_(gate) {
      gate_.changes_.fetch_add(1, std::memory_order_seq_cst);
      gate_.slots_.WaitForReadersOf(kSection);
    }
    ~Change() { gate_.changes_.fetch_sub(1, std::memory_order_release); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

   private:
    ReadGate& gate_;
  };

  ReadGate() = default;
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  Pass Enter() noexcept {
    const int32_t slot = slots_.Enter(kSection);
    if (slot != ReaderSlots::kNoSlot && changes_.load(std::memory_order_seq_cst) == 0) return Pass(this, slot);
    slots_.Leave(slot);
    return Pass(nullptr, ReaderSlots::kNoSlot);
  }

 private:
  static constexpr uint32_t kSection = 1;
  ReaderSlots slots_;
  std::atomic<uint32_t> changes_{0};  // open changes; written under the owner's lock
};

}  // namespace ZrSynch
