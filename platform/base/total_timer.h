// ZrBase::TotalTimer: adds up the time spent in a kind of operation (file
// I/O, lock calls). A Timer scope object adds the time between its
// construction and its destruction. The total is for reports only; nothing
// decides on it, so it reads the steady clock directly at nanosecond grain.
#pragma once

#include <atomic>
#include <cstdint>

namespace ZrBase {

class TotalTimer {
 public:
  class Timer {
   public:
    explicit Timer(TotalTimer& total);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

   private:
    TotalTimer& total_;
    int64_t startNs_;
  };

  TotalTimer() = default;
  TotalTimer(const TotalTimer&) = delete;
  TotalTimer& operator=(const TotalTimer&) = delete;

  uint64_t GetTotalNanoseconds() const { return totalNs_.load(std::memory_order_relaxed); }
  double GetTotalMilliseconds() const { return static_cast<double>(GetTotalNanoseconds()) / 1e6; }
  // Number of timed scopes that ended.
  uint64_t GetCount() const { return count_.load(std::memory_order_relaxed); }
  void Reset();

 private:
  void Add(uint64_t ns);

  std::atomic<uint64_t> totalNs_{0};
  std::atomic<uint64_t> count_{0};
};

}  // namespace ZrBase
