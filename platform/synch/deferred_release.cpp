#include "platform/synch/deferred_release.h"

namespace ZrSynch {

DeferredRelease::~DeferredRelease() {
  std::vector<std::pair<uint32_t, Release>> left;
  {
    std::lock_guard<Mutex> hold(retiredLock_);
    left.swap(retired_);
  }
  for (auto& [ticket, release] : left) release();
}

DeferredRelease::Pin DeferredRelease::PinUnderLock() noexcept {
  const int32_t slot = slots_.Enter(epoch_);
  return slot == ReaderSlots::kNoSlot ? Pin() : Pin(this, slot);
}

void DeferredRelease::Retire(uint32_t ticket, Release release) {
  {
    std::lock_guard<Mutex> hold(retiredLock_);
    retired_.emplace_back(ticket, std::move(release));
    // Before the slots are read: a pin that ends after they were read sees
    // the flag and releases.
    retiring_.store(true, std::memory_order_seq_cst);
  }
  ReleaseUnpinned();
}

void DeferredRelease::Unpin(int32_t slot) noexcept {
  slots_.Leave(slot);
  // The slot's store before the flag's load, against Retire's order.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (retiring_.load(std::memory_order_relaxed)) ReleaseUnpinned();
}

void DeferredRelease::ReleaseUnpinned() {
  std::vector<Release> due;
  {
    std::lock_guard<Mutex> hold(retiredLock_);
    for (auto at = retired_.begin(); at != retired_.end();) {
      if (slots_.AnyAtOrBelow(at->first)) {
        ++at;
      } else {
        due.push_back(std::move(at->second));
        at = retired_.erase(at);
      }
    }
    if (retired_.empty()) retiring_.store(false, std::memory_order_seq_cst);
  }
  for (Release& release : due) release();
}

}  // namespace ZrSynch
