// ZrSynch::Event: a waitable flag. The event comes from the runtime in force
// when it is created (ZrRuntime::Current()), so under a test's manual runtime
// its timed waits follow the fake clock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/runtime/runtime.h"

namespace ZrSynch {

constexpr uint32_t kInfinite = ZrRuntime::kInfinite;

class Event {
 public:
  explicit Event(std::unique_ptr<ZrRuntime::Event> event) : event_(std::move(event)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() { event_->Set(); }
  void Reset() { event_->Reset(); }
  // True when the event was set within the time-out, false when it ran out.
  bool Wait(uint32_t timeoutMs = kInfinite) { return event_->Wait(timeoutMs); }

 private:
  std::unique_ptr<ZrRuntime::Event> event_;
};

// A non-zero initial state creates the event set. A manual-reset event stays
// set until Reset; an auto-reset one is cleared by the wait it releases.
std::unique_ptr<Event> CreateEvent(int32_t initialState = 0, bool manualReset = true);

}  // namespace ZrSynch
