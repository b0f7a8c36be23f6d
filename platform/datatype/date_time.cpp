/*
 * Converts between OLE dates, calendar parts and Unix time by way of one integer, the milliseconds
 * since 1899-12-30 00:00. Instant makes that integer from the stored double and FromInstant makes
 * the double again; both clamp to the valid range. Calendar work uses days since 1970-01-01, which
 * are OLE days less 25569. The local time conversions get an offset in seconds from the C library
 * and add it through Shift.
 */
#include "platform/datatype/date_time.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "platform/runtime/runtime.h"

namespace ZrDataType {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// OLE day numbers of 0100-01-01 and 9999-12-31.
constexpr int64_t kFirstDay = -657434;
constexpr int64_t kLastDay = 2958465;
constexpr int64_t kMinInstant = kFirstDay * kMsPerDay;
// The last millisecond of the last day, so the whole of 9999-12-31 is in range.
constexpr int64_t kMaxInstant = (kLastDay + 1) * kMsPerDay - 1;
// 1970-01-01 is OLE day 25569.
constexpr int64_t kUnixEpochInstant = 25569 * kMsPerDay;

// Rounds down where C++ division truncates toward zero: FloorDiv(-1, 1000) is -1, not 0. Instants
// before an epoch thus fall in the right day or second.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. Day 1460, the leap day closing the first
  // four years, gives (1460 - 1) / 365 = 3, where 1460 / 365 would already be year 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March: 0 is March, 9 December and 10 January. January and February
  // belong to the next calendar year, hence the 1 added below.
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` indexes the table, so it must already be within 1 to 12.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Applies `offsetSeconds(unixSeconds)` to a non-no-date value.
template <class Offset>
DateTime Shift(const DateTime& t, int64_t instant, Offset offsetSeconds) {
  if (t.IsNoDate()) return t;
  const time_t unixSeconds = static_cast<time_t>(FloorDiv(instant - kUnixEpochInstant, 1000));
  // The offset is looked up for the whole second but added to the full instant, so the
  // milliseconds survive.
  return DateTime::FromUnixMilliseconds(instant - kUnixEpochInstant + offsetSeconds(unixSeconds) * 1000);
}

}  // namespace

DateTime::DateTime(int64_t unixSeconds, int32_t milliseconds) {
  // Clamp the seconds first so that the conversion to milliseconds cannot overflow.
  const int64_t limit = (kMaxInstant - kMinInstant) / 1000 + 1;
  value_ = FromUnixMilliseconds(std::clamp(unixSeconds, -limit, limit) * 1000 + milliseconds).value_;
}

DateTime DateTime::NowUTC() { return DateTime(ZrRuntime::Current().NowUTC()); }

DateTime DateTime::Now() { return NowUTC().UTCToLocal(); }

bool DateTime::FromParts(const Parts& p, DateTime& out) {
  // The month range is tested before DaysInMonth, which relies on it; short-circuiting keeps that
  // order.
  if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
      p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    return false;
  }
  const int64_t oleDay = DaysFromCivil(p.year, p.month, p.day) + 25569;
  out = FromInstant(oleDay * kMsPerDay + ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond);
  return true;
}

DateTime DateTime::FromUnixMilliseconds(int64_t milliseconds) {
  const int64_t low = kMinInstant - kUnixEpochInstant;
  const int64_t high = kMaxInstant - kUnixEpochInstant;
  return FromInstant(std::clamp(milliseconds, low, high) + kUnixEpochInstant);
}

bool DateTime::IsValid() const {
  return std::isfinite(value_) && value_ >= static_cast<double>(kFirstDay) &&
         value_ < static_cast<double>(kLastDay + 1);
}

bool DateTime::GetParts(Parts& parts) const {
  if (!IsValid()) return false;
  const int64_t instant = Instant();
  const int64_t day = FloorDiv(instant, kMsPerDay);
  // Never negative, because the day was rounded down; the divisions below can therefore peel off
  // the units with plain remainders.
  int64_t rest = instant - day * kMsPerDay;
  Parts result;
  CivilFromDays(day - 25569, result.year, result.month, result.day);
  result.millisecond = static_cast<int32_t>(rest % 1000);
  rest /= 1000;
  result.second = static_cast<int32_t>(rest % 60);
  rest /= 60;
  result.minute = static_cast<int32_t>(rest % 60);
  result.hour = static_cast<int32_t>(rest / 60);
  parts = result;
  return true;
}

int64_t DateTime::ToUnixMilliseconds() const { return Instant() - kUnixEpochInstant; }

DateTime DateTime::UTCToLocal() const {
  return Shift(*this, Instant(), [](time_t unixSeconds) -> int64_t {
    struct tm local {};
    // tm_gmtoff is in seconds east of UTC. When the C library cannot convert the time, the value
    // stays unshifted.
    return localtime_r(&unixSeconds, &local) != nullptr ? local.tm_gmtoff : 0;
  });
}

DateTime DateTime::LocalToUTC() const {
  // The offset in force at the local wall-clock time: read the wall clock as
  // if it were UTC, let mktime find the matching instant.
  return Shift(*this, Instant(), [](time_t wallSeconds) -> int64_t {
    struct tm wall {};
    if (gmtime_r(&wallSeconds, &wall) == nullptr) return 0;
    // A negative value makes mktime decide whether daylight saving time is in force.
    wall.tm_isdst = -1;
    const time_t utc = mktime(&wall);
    // In a zone one hour ahead of UTC, mktime gives wallSeconds - 3600, so the offset is -3600.
    return utc == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(utc - wallSeconds);
  });
}

int64_t DateTime::Instant() const {
  // Must come first: clamp would let a NaN through, and converting it to an integer is undefined.
  if (std::isnan(value_)) return 0;
  const double v = std::clamp(value_, static_cast<double>(kFirstDay), static_cast<double>(kLastDay + 1));
  const double day = std::trunc(v);
  // The fraction counts forward even for negative days: -1.25 gives -86400000 + 21600000 =
  // -64800000, which is 06:00 on the day before the epoch.
  const int64_t ms = static_cast<int64_t>(day) * kMsPerDay + std::llround(std::fabs(v - day) * kMsPerDay);
  // Rounding can reach the midnight after the last day; this brings it back into range.
  return std::clamp(ms, kMinInstant, kMaxInstant);
}

DateTime DateTime::FromInstant(int64_t milliseconds) {
  milliseconds = std::clamp(milliseconds, kMinInstant, kMaxInstant);
  const int64_t day = FloorDiv(milliseconds, kMsPerDay);
  const double fraction = static_cast<double>(milliseconds - day * kMsPerDay) / kMsPerDay;
  // For negative days the fraction is subtracted, the reverse of Instant: day -1 at 06:00 is
  // stored as -1.25.
  return DateTime(day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction);
}

}  // namespace ZrDataType
