// ZrPerfMon: the performance counters the module keeps for administrators:
// cubes in memory (40), cube count (41), cube memory in KB (44), swaps that
// reached unloading (45) and memory usage (46).
//
//   ZrPerfMon::GetPerformanceMonitor().Update(ZrPerfMon::kCubesInMemory, +1);
//   ZrPerfMon::GetPerformanceMonitor().SetValue(ZrPerfMon::kMemoryUsage, usageKB);
//
// Every operation is safe from any thread. Tests read the counters back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace ZrPerfMon {

inline constexpr int32_t kCubesInMemory = 40;
inline constexpr int32_t kCubeCount = 41;
inline constexpr int32_t kCubeSizeKB = 44;
inline constexpr int32_t kSwapsUnloading = 45;
inline constexpr int32_t kMemoryUsage = 46;

class PerformanceMonitor {
 public:
  // Adds `delta` to the counter (counters that count up and down).
  void Update(int32_t counterId, int64_t delta);
  // Sets the counter (counters that show a current amount).
  void SetValue(int32_t counterId, int64_t value);
  // 0 for a counter never touched.
  int64_t GetValue(int32_t counterId) const;
  void Reset();

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, int64_t> values_;
};

// The process's monitor.
PerformanceMonitor& GetPerformanceMonitor();

}  // namespace ZrPerfMon
