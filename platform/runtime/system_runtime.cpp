// The real runtime: steady clock, system time, std::thread and condition
// variables.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

#include "platform/runtime/runtime.h"

namespace ZrRuntime {
namespace {

// An event built from a flag, a mutex and a condition variable. The flag, not the notification,
// carries the signal, so a Set made before anyone waits is not lost.
class SystemEvent final : public Event {
 public:
  SystemEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
  void Set() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      set_ = true;
    }
    // Wakes every waiter, as a manual-reset event must. With auto-reset the first to retake the
    // mutex clears the flag and the rest go back to waiting.
    cv_.notify_all();
  }
  void Reset() override {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
  }
  bool Wait(uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    bool signalled = true;
    if (timeoutMs == kInfinite) {
      cv_.wait(lock, [this] { return set_; });
    } else {
      // The predicate form ignores spurious wake-ups and returns the flag's state at the time-out,
      // so a wait of 0 just tests the event.
      signalled = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
    }
    if (signalled && !manual_) set_ = false;
    return signalled;
  }

 private:
  const bool manual_;
  bool set_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

class SystemThread final : public Thread {
 public:
  explicit SystemThread(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          // An exception leaving a std::thread function would end the process, so it is stopped
          // and reported here.
          try {
            body();
          } catch (const std::exception& e) {
            std::fprintf(stderr, "thread body ended with an exception: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "thread body ended with an unknown exception\n");
          }
          running_.store(false);
        }) {}
  // Blocks until the body returns, so whoever deletes the object must first make sure the body can
  // finish. After an earlier Join it returns immediately.
  ~SystemThread() override { Join(); }
  void Join() override {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A thread that deletes its own object cannot join itself; it ends on its own.
      thread_.detach();
      return;
    }
    thread_.join();
  }
  bool IsRunning() const override { return running_.load(); }

 private:
  // Must stay declared before thread_: members are initialized in this order, and the new thread
  // may write the flag at once.
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class SystemRuntime final : public Runtime {
 public:
  uint64_t MonotonicMilliseconds() override {
    using namespace std::chrono;
    // The clock's starting point is arbitrary, so only differences between two readings mean
    // anything.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  double NowUTC() override {
    using namespace std::chrono;
    const double unixSeconds = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
    // Seconds become days, then shift to the OLE epoch: 43200 s after the Unix epoch gives
    // 25569.5.
    return unixSeconds / 86400.0 + 25569.0;  // 1970-01-01 as an OLE date
  }
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  uint64_t Random() override {
    // The engine changes its state on each call and has no locking of its own.
    std::lock_guard<std::mutex> guard(randomMutex_);
    return engine_();
  }
  std::unique_ptr<Event> CreateEvent(bool manualReset, bool initiallySet) override {
    return std::make_unique<SystemEvent>(manualReset, initiallySet);
  }
  std::unique_ptr<Thread> SpawnThread(std::function<void()> body) override {
    return std::make_unique<SystemThread>(std::move(body));
  }

 private:
  std::mutex randomMutex_;
  std::mt19937_64 engine_{std::random_device{}()};
};

// Null stands for the system runtime, so Current() works before anything has been installed.
std::atomic<Runtime*> g_current{nullptr};

}  // namespace

Runtime& System() {
  static SystemRuntime runtime;
  return runtime;
}

Runtime& Current() {
  Runtime* installed = g_current.load(std::memory_order_acquire);
  return installed ? *installed : System();
}

// Remembers what was installed before, so scopes can nest. They must end in reverse order, and the
// runtime passed in must outlive its scope, as only its address is kept.
ScopedRuntime::ScopedRuntime(Runtime& runtime) : previous_(g_current.exchange(&runtime)) {}
ScopedRuntime::~ScopedRuntime() { g_current.store(previous_); }

}  // namespace ZrRuntime
