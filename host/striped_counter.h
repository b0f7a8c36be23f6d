// StripedCounter: a count that many threads change at once. Each thread adds
// on a stripe of its own cache line, so that the threads do not all write one
// line; the count is the sum of the stripes, exact whenever no thread is
// adding at that moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace CubeHost {

class StripedCounter {
 public:
  void Add(int64_t delta) { stripes_[StripeOfThisThread()].value.fetch_add(delta, std::memory_order_acq_rel); }

  int64_t Sum() const {
    int64_t sum = 0;
    for (const Stripe& stripe : stripes_) sum += stripe.value.load(std::memory_order_acquire);
    return sum;
  }

  void Reset() {
    for (Stripe& stripe : stripes_) stripe.value.store(0, std::memory_order_relaxed);
  }

 private:
  static constexpr size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<int64_t> value{0};
  };

  // Threads take the stripes in turn, the first time they add.
  static size_t StripeOfThisThread() {
    static std::atomic<size_t> next{0};
    thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripe;
  }

  Stripe stripes_[kStripes];
};

}  // namespace CubeHost
