// ZrSynch::DeferredRelease: lets readers use the references an owner holds
// without taking references of their own, so that readers on many threads
// write no shared reference count. A reader pins under the owner's lock and
// keeps the pin while it uses what it read; an owner that takes references
// out (under the same lock) hands their release here, and it runs once no pin
// made before is left: at once when there is none, else in the last such
// pin's end, on that reader's thread, as when that reader had held the last
// reference itself.
//
//   {  // a reader, under the owner's lock
//     pin = owner.pins.PinUnderLock();   // false: no slot, take references
//     table = owner.table_.Get();
//   }
//   ...use table...; the pin ends with its scope
//
//   {  // the owner, under its lock
//     taken = std::move(owner.table_);
//     ticket = owner.pins.CloseUnderLock();
//   }
//   owner.pins.Retire(ticket, [taken = std::move(taken)]() mutable { taken.Reset(); });
//
// A pin shows the owner's epoch in a reader slot of its own (ReaderSlots).
// CloseUnderLock advances the epoch; a release retired with ticket e waits
// for the pins that show an epoch up to e.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/synch/mutex.h"
#include "platform/synch/reader_slots.h"

namespace ZrSynch {

class DeferredRelease {
 public:
  using Release = std::function<void()>;

  // A reader's pin; ends with its scope. False when no slot was free: the
  // reader then has to take references of its own.
  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), slot_(std::exchange(other.slot_, ReaderSlots::kNoSlot)) {}
    Pin& operator=(Pin&& other) noexcept {
      if (this != &other) {
        End();
        owner_ = std::exchange(other.owner_, nullptr);
        slot_ = std::exchange(other.slot_, ReaderSlots::kNoSlot);
      }
      return *this;
    }
    ~Pin() { End(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class DeferredRelease;
    Pin(DeferredRelease* owner, int32_t slot) : owner_(owner), slot_(slot) {}
    void End() noexcept {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->Unpin(std::exchange(slot_, ReaderSlots::kNoSlot));
    }
    DeferredRelease* owner_ = nullptr;
    int32_t slot_ = ReaderSlots::kNoSlot;
  };

  DeferredRelease() = default;
  // Runs what is still retired: no pin may be left.
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Under the owner's lock: pins what the owner holds now.
  Pin PinUnderLock() noexcept;
  // Under the owner's lock, once references were taken out of the owner: the
  // ticket for their Retire.
  uint32_t CloseUnderLock() noexcept { return epoch_++; }
  // Not under the owner's lock: runs `release` now when no pin made before
  // the ticket's CloseUnderLock is left, else at the end of the last one.
  void Retire(uint32_t ticket, Release release);

 private:
  void Unpin(int32_t slot) noexcept;
  // Runs the releases that no pin holds any longer, outside retiredLock_.
  void ReleaseUnpinned();

  ReaderSlots slots_;
  uint32_t epoch_ = 1;                // guarded by the owner's lock
  std::atomic<bool> retiring_{false};  // retired_ may hold releases
  Mutex retiredLock_{LockCategory::kLeaf};  // no other lock is taken under it
  std::vector<std::pair<uint32_t, Release>> retired_;  // guarded by retiredLock_
};

}  // namespace ZrSynch
