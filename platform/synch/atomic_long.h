// ZrSynch::AtomicLong: a 32-bit signed counter with interlocked operations,
// used for reference counts, share counters and the manager's counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace ZrSynch {

class AtomicLong {
 public:
  constexpr AtomicLong() noexcept : value_(0) {}
  constexpr explicit AtomicLong(int32_t value) noexcept : value_(value) {}
  AtomicLong(const AtomicLong&) = delete;
  AtomicLong& operator=(const AtomicLong&) = delete;

  // Each returns the value after the change.
  int32_t Increment() noexcept { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t Decrement() noexcept { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t Add(int32_t delta) noexcept { return value_.fetch_add(delta, std::memory_order_acq_rel) + delta; }

  // Each returns the value before the call.
  int32_t Exchange(int32_t value) noexcept { return value_.exchange(value, std::memory_order_acq_rel); }
  // Stores `exchange` only when the value equals `comparand`.
  int32_t CompareExchange(int32_t exchange, int32_t comparand) noexcept {
    value_.compare_exchange_strong(comparand, exchange, std::memory_order_acq_rel);
    return comparand;
  }

  int32_t Get() const noexcept { return value_.load(std::memory_order_acquire); }
  void Set(int32_t value) noexcept { value_.store(value, std::memory_order_release); }
  operator int32_t() const noexcept { return Get(); }  // NOLINT: reads like the plain counter it replaces

 private:
  std::atomic<int32_t> value_;
};

}  // namespace ZrSynch
