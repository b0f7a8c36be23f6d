/*
 * Keeps the counters in a map from id to a 64-bit amount, with one mutex around each access.
 */
#include "platform/perfmon/performance_monitor.h"

namespace ZrPerfMon {

void PerformanceMonitor::Update(int32_t counterId, int64_t delta) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An untouched counter starts at 0, so a first delta of -1 leaves -1.
  values_[counterId] += delta;
}

void PerformanceMonitor::SetValue(int32_t counterId, int64_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  values_[counterId] = value;
}

int64_t PerformanceMonitor::GetValue(int32_t counterId) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Uses find, as operator[] would insert an entry and is not available in a const method.
  const auto found = values_.find(counterId);
  return found == values_.end() ? 0 : found->second;
}

void PerformanceMonitor::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  values_.clear();
}

PerformanceMonitor& GetPerformanceMonitor() {
  static PerformanceMonitor monitor;
  return monitor;
}

}  // namespace ZrPerfMon
