// CubeHost::StateLink: an object's link to its host's state that calls on
// many threads follow without writing a shared count. Locking a weak link
// writes its control block's count twice per call; a link instead passes the
// read gate of the state's anchor. The host keeps the state alive until it
// closes the anchor, which waits for the calls that passed; a call that finds
// the anchor closed, or no free slot, locks the weak link, which answers null
// once the host is gone.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/synch/read_gate.h"

namespace CubeHost {

struct HostState;

class StateAnchor {
 public:
  explicit StateAnchor(HostState* state) : state_(state) {}
  StateAnchor(const StateAnchor&) = delete;
  StateAnchor& operator=(const StateAnchor&) = delete;

  // From the host's destructor, before it lets the state go: later calls
  // lock the weak link; returns once the calls that passed the gate left.
  // The change stays open for good.
  void Close() noexcept { closed_.emplace(gate_); }

 private:
  friend class StateLink;
  HostState* const state_;
  ZrSynch::ReadGate gate_;
  std::optional<ZrSynch::ReadGate::Change> closed_;
};

class StateLink {
 public:
  StateLink(std::shared_ptr<StateAnchor> anchor, std::weak_ptr<HostState> weak)
      : anchor_(std::move(anchor)), weak_(std::move(weak)) {}

  // The state for the length of a call, or null when the host is gone.
  class Held {
   public:
    Held() = default;
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    HostState* operator->() const { return state_; }
    HostState& operator*() const { return *state_; }
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class StateLink;
    std::optional<ZrSynch::ReadGate::Pass> pass_;  // while the call passed the anchor's gate
    std::shared_ptr<HostState> strong_;            // the weak link's lock, when it did not
    HostState* state_ = nullptr;
  };

  Held Lock() const;
  const std::weak_ptr<HostState>& Weak() const { return weak_; }

 private:
  std::shared_ptr<StateAnchor> anchor_;
  std::weak_ptr<HostState> weak_;
};

}  // namespace CubeHost
