/*
 * Keeps the state reachable for one call: through the anchor's gate if it lets the call in, else
 * by a shared count.
 */
#include "host/state_link.h"

namespace CubeHost {

StateLink::Held StateLink::Lock() const {
  Held held;
  if (ZrSynch::ReadGate::Pass pass = anchor_->gate_.Enter()) {
    held.pass_.emplace(std::move(pass));
    held.state_ = anchor_->state_;
    return held;
  }
  held.strong_ = weak_.lock();
  held.state_ = held.strong_.get();
  return held;
}

}  // namespace CubeHost
