/*
 * Provides a fake clock and events that wait on it, with real threads doing the blocking. Runtime
 * and events share one State: Sleep and AdvanceTime move its clock and wake the event waits, which
 * then check their deadlines again. In the other direction, arriving waiters and recorded sleeps
 * wake a test blocked in WaitForWaiters or WaitForSleeps.
 */
#include "platform/runtime/manual_runtime.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace ZrRuntime {

// One mutex and condition variable serve the clock, the records and every
// event, so a clock change and the waits it ends are seen together.
struct ManualRuntime::State {
  explicit State(uint64_t seed, double startUTC) : startUTC(startUTC), random(seed) {}

  mutable std::mutex mutex;
  std::condition_variable changed;          // clock moved or an event was set
  mutable std::condition_variable progress;  // a waiter arrived or a sleep was recorded
  const double startUTC;
  uint64_t elapsedMs = 0;
  std::vector<uint32_t> sleeps;
  size_t waiters = 0;
  std::mt19937_64 random;

  // Calls `done` with the mutex held, so the predicate must read the fields directly; calling
  // GetWaiterCount or GetSleeps from it would lock the same non-recursive mutex again.
  template <class Predicate>
  bool WaitForProgress(std::chrono::milliseconds bound, Predicate done) const {
    std::unique_lock<std::mutex> lock(mutex);
    return progress.wait_for(lock, bound, [&] { return done(); });
  }
};

namespace {

class ManualEvent final : public Event {
 public:
  ManualEvent(std::shared_ptr<ManualRuntime::State> state, bool manualReset, bool initiallySet)
      : state_(std::move(state)), manual_(manualReset), set_(initiallySet) {}

  void Set() override {
    {
      // Changing the flag under the mutex keeps a waiter from missing it between its check and its
      // block.
      std::lock_guard<std::mutex> guard(state_->mutex);
      set_ = true;
    }
    state_->changed.notify_all();
  }

  void Reset() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    set_ = false;
  }

  bool Wait(uint32_t timeoutMs) override {
    ManualRuntime::State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool forever = timeoutMs == kInfinite;
    // The deadline is fixed on entry: at clock 1000 a wait of 30000 ends once the clock reaches
    // 31000. For kInfinite the sum is computed but never consulted.
    const uint64_t deadline = state.elapsedMs + timeoutMs;
    auto over = [&] { return set_ || (!forever && state.elapsedMs >= deadline); };
    // A wait that is already over, such as one of 0 ms, skips this block and never shows up in the
    // waiter count.
    if (!over()) {
      ++state.waiters;
      // The count goes up before the mutex is released by the wait below. A test that sees it can
      // therefore advance the clock at once without the wake-up being lost.
      state.progress.notify_all();
      state.changed.wait(lock, over);
      --state.waiters;
    }
    // The flag is checked before the time-out, so an event set by the time the thread wakes counts
    // as success even if the deadline has passed too.
    if (!set_) return false;
    // An auto-reset event lets one waiter through per Set. The others are woken as well, find the
    // flag cleared and keep waiting unless their deadline has come.
    if (!manual_) set_ = false;
    return true;
  }

 private:
  std::shared_ptr<ManualRuntime::State> state_;
  const bool manual_;
  bool set_;  // guarded by state_->mutex
};

}  // namespace

ManualRuntime::ManualRuntime(uint64_t seed, double startUTC) : state_(std::make_shared<State>(seed, startUTC)) {}

ManualRuntime::~ManualRuntime() = default;

uint64_t ManualRuntime::MonotonicMilliseconds() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->elapsedMs;
}

double ManualRuntime::NowUTC() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // The clock counts milliseconds and an OLE date counts days: 43200000 ms after 45292.0 reads as
  // 45292.5.
  return state_->startUTC + static_cast<double>(state_->elapsedMs) / 86400000.0;
}

void ManualRuntime::Sleep(uint32_t milliseconds) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->sleeps.push_back(milliseconds);
    state_->elapsedMs += milliseconds;
  }
  // Both groups are woken, since a sleep moves the clock for event waits and also adds a record
  // that WaitForSleeps may be counting.
  state_->changed.notify_all();
  state_->progress.notify_all();
  // Spin-waits sleep 0 to let the holder run; keep that true in fake time.
  std::this_thread::yield();
}

uint64_t ManualRuntime::Random() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->random();
}

std::unique_ptr<Event> ManualRuntime::CreateEvent(bool manualReset, bool initiallySet) {
  return std::make_unique<ManualEvent>(state_, manualReset, initiallySet);
}

std::unique_ptr<Thread> ManualRuntime::SpawnThread(std::function<void()> body) {
  // Asks System() directly; Current() would lead back here while this runtime is installed.
  return System().SpawnThread(std::move(body));
}

void ManualRuntime::AdvanceTime(uint64_t milliseconds) {
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->elapsedMs += milliseconds;
  }
  // Only `changed` is needed, as moving the clock adds neither a waiter nor a sleep.
  state_->changed.notify_all();
}

std::vector<uint32_t> ManualRuntime::GetSleeps() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->sleeps;
}

void ManualRuntime::ClearSleeps() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->sleeps.clear();
}

size_t ManualRuntime::GetWaiterCount() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->waiters;
}

bool ManualRuntime::WaitForWaiters(size_t count, std::chrono::milliseconds bound) const {
  return state_->WaitForProgress(bound, [&] { return state_->waiters >= count; });
}

bool ManualRuntime::WaitForSleeps(size_t count, std::chrono::milliseconds bound) const {
  return state_->WaitForProgress(bound, [&] { return state_->sleeps.size() >= count; });
}

}  // namespace ZrRuntime
