#include "host/state_link.h"

namespace CubeHost {

void StateAnchor::Close() noexcept {
  closed_.store(true, std::memory_order_seq_cst);
  readers_.WaitForReadersOf(kSection);
}

StateLink::Held StateLink::Lock() const {
  Held held;
  const int32_t slot = anchor_->readers_.Enter(StateAnchor::kSection);
  if (slot != ZrSynch::ReaderSlots::kNoSlot && !anchor_->closed_.load(std::memory_order_seq_cst)) {
    held.anchor_ = anchor_.get();
    held.slot_ = slot;
    held.state_ = anchor_->state_;
    return held;
  }
  anchor_->readers_.Leave(slot);
  held.strong_ = weak_.lock();
  held.state_ = held.strong_.get();
  return held;
}

}  // namespace CubeHost
