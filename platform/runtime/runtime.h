// The injectable bundle of time, sleep, events, threads and random numbers.
// Module code that waits or schedules goes through ZrRuntime::Current(), so
// tests can install a manual runtime and control time instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ZrRuntime {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // True when the event was set, false on time-out. kInfinite waits for ever.
  virtual bool Wait(uint32_t timeoutMs) = 0;
};

class Thread {
 public:
  // Deleting a thread object joins the thread.
  virtual ~Thread() = default;
  virtual void Join() = 0;
  virtual bool IsRunning() const = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Milliseconds of a clock that never goes back.
  virtual uint64_t MonotonicMilliseconds() = 0;
  // Current time in UTC as an OLE date (days since 1899-12-30).
  virtual double NowUTC() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual uint64_t Random() = 0;
  virtual std::unique_ptr<Event> CreateEvent(bool manualReset, bool initiallySet) = 0;
  // The body must not throw; an escaping exception is caught and logged.
  virtual std::unique_ptr<Thread> SpawnThread(std::function<void()> body) = 0;
};

// The runtime in force: the system runtime unless a test installed another.
Runtime& Current();
Runtime& System();

// Installs a runtime for the lifetime of the object (tests).
class ScopedRuntime {
 public:
  explicit ScopedRuntime(Runtime& runtime);
  ~ScopedRuntime();
  ScopedRuntime(const ScopedRuntime&) = delete;
  ScopedRuntime& operator=(const ScopedRuntime&) = delete;

 private:
  Runtime* previous_;
};

}  // namespace ZrRuntime
