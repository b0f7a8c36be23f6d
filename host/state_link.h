// CubeHost::StateLink: an object's link to its host's state that calls on
// many threads follow without writing a shared count. Locking a weak link
// writes its control block's count twice per call; a link instead shows the
// call in a reader slot of the state's anchor. The host keeps the state alive
// until it closes the anchor, which waits for the calls that follow it; a call
// that finds the anchor closed, or no free slot, locks the weak link, which
// answers null once the host is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/synch/reader_slots.h"

namespace CubeHost {

struct HostState;

class StateAnchor {
 public:
  explicit StateAnchor(HostState* state) : state_(state) {}
  StateAnchor(const StateAnchor&) = delete;
  StateAnchor& operator=(const StateAnchor&) = delete;

  // From the host's destructor, before it lets the state go: later calls
  // lock the weak link; returns once the calls that follow the anchor left.
  void Close() noexcept;

 private:
  friend class StateLink;
  static constexpr uint32_t kSection = 1;
  HostState* const state_;
  ZrSynch::ReaderSlots readers_;
  std::atomic<bool> closed_{false};
};

class StateLink {
 public:
  StateLink(std::shared_ptr<StateAnchor> anchor, std::weak_ptr<HostState> weak)
      : anchor_(std::move(anchor)), weak_(std::move(weak)) {}

  // The state for the length of a call, or null when the host is gone.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept
        : anchor_(std::exchange(other.anchor_, nullptr)),
          slot_(std::exchange(other.slot_, ZrSynch::ReaderSlots::kNoSlot)),
          state_(std::exchange(other.state_, nullptr)),
          strong_(std::move(other.strong_)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (anchor_ != nullptr) anchor_->readers_.Leave(slot_);
    }
    HostState* operator->() const { return state_; }
    HostState& operator*() const { return *state_; }
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class StateLink;
    StateAnchor* anchor_ = nullptr;  // set while the call shows itself in slot_
    int32_t slot_ = ZrSynch::ReaderSlots::kNoSlot;
    HostState* state_ = nullptr;
    std::shared_ptr<HostState> strong_;  // the weak link's lock, when the anchor was not followed
  };

  Held Lock() const;
  const std::weak_ptr<HostState>& Weak() const { return weak_; }

 private:
  std::shared_ptr<StateAnchor> anchor_;
  std::weak_ptr<HostState> weak_;
};

}  // namespace CubeHost
