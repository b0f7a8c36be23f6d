// ZrRuntime::ManualRuntime: the runtime for tests. Time stands still until
// the test moves it, so nothing a test checks depends on the real clock.
//
// - The clock (MonotonicMilliseconds, NowUTC) moves only by AdvanceTime and
//   by Sleep: a sleep returns at once, adds its duration to the clock and is
//   recorded (GetSleeps); it yields the processor, so spin-waits still let
//   other threads run.
// - An event's timed wait ends when the event is set or when the fake clock
//   reaches the wait's deadline; a thread blocked in such a wait wakes as soon
//   as the test (or another thread's Sleep) moves the clock far enough. A wait
//   of 0 ms only looks; kInfinite waits for Set.
// - Random numbers come from a generator seeded by the constructor.
// - Threads are real threads.
//
// Driving a thread that waits on an event:
//
//   ZrRuntime::ManualRuntime runtime;           // before the code under test
//   ZrRuntime::ScopedRuntime installed(runtime);  // creates its events
//   ... start the code; it waits 30000 ms on an event ...
//   ASSERT_TRUE(runtime.WaitForWaiters(1));     // real-time bounded wait
//   runtime.AdvanceTime(30000);                 // the wait times out now
//
// Events keep the runtime's shared state alive, so an event may outlive the
// runtime object; it then keeps the clock it had.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/runtime.h"

namespace ZrRuntime {

class ManualRuntime final : public Runtime {
 public:
  // 2024-01-01 00:00:00 UTC as an OLE date.
  static constexpr double kDefaultStartUTC = 45292.0;

  explicit ManualRuntime(uint64_t seed = 1, double startUTC = kDefaultStartUTC);
  ~ManualRuntime() override;
  ManualRuntime(const ManualRuntime&) = delete;
  ManualRuntime& operator=(const ManualRuntime&) = delete;

  uint64_t MonotonicMilliseconds() override;
  double NowUTC() override;
  void Sleep(uint32_t milliseconds) override;
  uint64_t Random() override;
  std::unique_ptr<Event> CreateEvent(bool manualReset, bool initiallySet) override;
  std::unique_ptr<Thread> SpawnThread(std::function<void()> body) override;

  // Moves the fake clock forward and wakes the waits whose deadline passed.
  void AdvanceTime(uint64_t milliseconds);

  // The durations passed to Sleep, in call order (from every thread).
  std::vector<uint32_t> GetSleeps() const;
  void ClearSleeps();

  // Threads blocked in an event wait right now.
  size_t GetWaiterCount() const;
  // Block the test (in real time, up to `bound`) until at least `count`
  // threads wait on events, or until at least `count` sleeps were recorded.
  // False when the bound ran out.
  bool WaitForWaiters(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  bool WaitForSleeps(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ZrRuntime
