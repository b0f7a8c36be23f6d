/*
 * Parses digit by digit into a 64-bit magnitude and writes the result only after the whole text
 * has passed.
 */
#include "platform/base/decimal_text.h"

namespace ZrBase {

bool DecimalToInt(std::u16string_view text, int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Negative numbers reach one further: "-2147483648" is accepted, "2147483648" is refused.
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  int64_t magnitude = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    magnitude = magnitude * 10 + (c - u'0');
    // Checking after each digit keeps the magnitude under 2147483648 * 10 + 10, so int64 cannot
    // overflow on long input.
    if (magnitude > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace ZrBase
