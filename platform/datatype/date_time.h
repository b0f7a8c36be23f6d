// ZrDataType::DateTime: a point in time as an OLE date, the double count of
// days since 1899-12-30 00:00 whose fraction is the time of day (for dates
// before that day the fraction still counts forward from midnight: -1.25 is
// 1899-12-29 06:00). The module keeps times in UTC unless it says local time.
//
// DateTime(0.0), also the default, is the "no date" value: the cube-info
// getters read it as no date at all. Local/UTC conversions leave it as it is.
//
// Comparisons and arithmetic work on the instant rounded to milliseconds.
// A value that is not finite or lies outside 0100-01-01 .. 9999-12-31 is not
// valid: GetParts refuses it and arithmetic clamps it into that range (a NaN
// counts as the no-date instant).
#pragma once

#include <compare>
#include <cstdint>

#include "platform/datatype/time_span.h"

namespace ZrDataType {

class DateTime {
 public:
  struct Parts {
    int32_t year = 1899;
    int32_t month = 12;
    int32_t day = 30;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
    friend constexpr bool operator==(const Parts&, const Parts&) = default;
  };

  constexpr DateTime() = default;
  constexpr explicit DateTime(double oleDate) : value_(oleDate) {}
  // Seconds since 1970-01-01 00:00 UTC plus milliseconds.
  DateTime(int64_t unixSeconds, int32_t milliseconds);

  // The runtime's current time (ZrRuntime::Current().NowUTC()), and the same
  // instant in the process's local time.
  static DateTime NowUTC();
  static DateTime Now();

  // False (and `out` unchanged) for parts that name no valid date and time.
  static bool FromParts(const Parts& parts, DateTime& out);
  static DateTime FromUnixMilliseconds(int64_t milliseconds);

  double GetOLEDate() const { return value_; }
  bool IsNoDate() const { return value_ == 0.0; }
  bool IsValid() const;
  // False (and `parts` unchanged) for a value that is not valid.
  bool GetParts(Parts& parts) const;
  int64_t ToUnixMilliseconds() const;

  // Reads this value as UTC and gives the same instant in local time, and the
  // other way round (a local time that occurs twice takes the first).
  DateTime UTCToLocal() const;
  DateTime LocalToUTC() const;

  friend bool operator==(const DateTime& a, const DateTime& b) { return a.Instant() == b.Instant(); }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) { return a.Instant() <=> b.Instant(); }
  friend DateTime operator+(const DateTime& t, TimeSpan span) { return FromInstant(t.Instant() + span.GetTotalMilliseconds()); }
  friend DateTime operator-(const DateTime& t, TimeSpan span) { return FromInstant(t.Instant() - span.GetTotalMilliseconds()); }
  friend TimeSpan operator-(const DateTime& a, const DateTime& b) { return TimeSpan(a.Instant() - b.Instant()); }

 private:
  // Milliseconds since 1899-12-30 00:00, clamped into the valid range.
  int64_t Instant() const;
  static DateTime FromInstant(int64_t milliseconds);

  double value_ = 0.0;
};

}  // namespace ZrDataType
