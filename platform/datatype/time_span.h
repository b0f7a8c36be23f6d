// ZrDataType::TimeSpan: a signed duration in whole milliseconds.
#pragma once

#include <compare>
#include <cstdint>

namespace ZrDataType {

// Holds a duration as one signed 64-bit count of milliseconds, so sums, differences and
// comparisons are those of the integer. DateTime adds it to its own millisecond instants.
class TimeSpan {
 public:
  constexpr TimeSpan() = default;
  constexpr explicit TimeSpan(int64_t milliseconds) : milliseconds_(milliseconds) {}
  // FromSeconds(90) holds 90000; the caller keeps the product within int64_t.
  static constexpr TimeSpan FromSeconds(int64_t seconds) { return TimeSpan(seconds * 1000); }
  static constexpr TimeSpan FromMinutes(int64_t minutes) { return TimeSpan(minutes * 60000); }

  constexpr int64_t GetTotalMilliseconds() const { return milliseconds_; }

  // The defaulted comparison also provides ==.
  friend constexpr auto operator<=>(TimeSpan, TimeSpan) = default;
  friend constexpr TimeSpan operator+(TimeSpan a, TimeSpan b) { return TimeSpan(a.milliseconds_ + b.milliseconds_); }
  friend constexpr TimeSpan operator-(TimeSpan a, TimeSpan b) { return TimeSpan(a.milliseconds_ - b.milliseconds_); }
  constexpr TimeSpan operator-() const { return TimeSpan(-milliseconds_); }

 private:
  int64_t milliseconds_ = 0;
};

}  // namespace ZrDataType
