/*
 * Measures scopes on the steady clock and adds them to two atomic counters when each scope ends.
 */
#include "platform/base/total_timer.h"

#include <chrono>

namespace ZrBase {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TotalTimer::Timer::Timer(TotalTimer& total) : total_(total), startNs_(NowNs()) {}

TotalTimer::Timer::~Timer() {
  const int64_t elapsed = NowNs() - startNs_;
  // A negative value would turn into a huge unsigned one, so it counts as 0.
  total_.Add(elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
}

void TotalTimer::Reset() {
  totalNs_.store(0, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
}

// The counters are updated separately with relaxed order: no addition is lost, but a concurrent
// reader may see the new total with the old count.
void TotalTimer::Add(uint64_t ns) {
  totalNs_.fetch_add(ns, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ZrBase
