/*
 * Turns date-times into fixed-width text and back, and reads GUID lists. Both parsers change the
 * caller's object only once the whole text is accepted. ParseDateTimeText checks length and
 * separators itself, takes the numbers from Digits and leaves calendar ranges to
 * DateTime::FromParts. ParseGuids collects into a local set and moves it out at the end.
 */
#include "platform/comshared/condition_value_text.h"

#include <cstdio>

#include "platform/base/guid_text.h"

namespace ZrCOMShared {
namespace {

// The decimal number of `count` digits at `at`; -1 when one is missing.
int32_t Digits(std::u16string_view text, size_t at, size_t count) {
  int32_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    // Signs are refused like other non-digits, so -1 cannot be a parsed number.
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return -1;
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::u16string FormatDateTimeText(const ZrDataType::DateTime& value) {
  ZrDataType::DateTime::Parts parts;
  if (!value.GetParts(parts)) return {};
  // Valid years have at most four digits, so the text is 19 characters and a terminator.
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(parts.year),
                static_cast<int>(parts.month), static_cast<int>(parts.day), static_cast<int>(parts.hour),
                static_cast<int>(parts.minute), static_cast<int>(parts.second));
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

bool ParseDateTimeText(std::u16string_view text, ZrDataType::DateTime& value) {
  // Only these two lengths pass, which keeps the fixed indexes below in range.
  if (text.size() != 10 && text.size() != 19) return false;
  if (text[4] != u'-' || text[7] != u'-') return false;
  ZrDataType::DateTime::Parts parts;
  parts.year = Digits(text, 0, 4);
  parts.month = Digits(text, 5, 2);
  parts.day = Digits(text, 8, 2);
  parts.hour = 0;
  parts.minute = 0;
  parts.second = 0;
  if (text.size() == 19) {
    if (text[10] != u' ' || text[13] != u':' || text[16] != u':') return false;
    parts.hour = Digits(text, 11, 2);
    parts.minute = Digits(text, 14, 2);
    parts.second = Digits(text, 17, 2);
  }
  // Catches non-digits only; "0050-01-01" gets past here and is refused by FromParts, whose years
  // start at 100.
  if (parts.year < 0 || parts.month < 0 || parts.day < 0 || parts.hour < 0 || parts.minute < 0 || parts.second < 0) {
    return false;
  }
  return ZrDataType::DateTime::FromParts(parts, value);
}

bool ParseGuids(std::u16string_view text, GuidSet& guids) {
  GuidSet parsed;
  while (true) {
    const size_t end = text.find(u';');
    // Without a further separator `end` is npos, and substr takes the rest of the text.
    const std::u16string_view item = Trimmed(text.substr(0, end));
    if (!item.empty()) {
      GUID guid{};
      if (!ZrBase::String2Guid(item, guid)) return false;
      parsed.insert(guid);
    }
    if (end == std::u16string_view::npos) break;
    // After a trailing ";" the text is empty, so the next round skips one empty item and stops.
    text.remove_prefix(end + 1);
  }
  guids = std::move(parsed);
  return true;
}

}  // namespace ZrCOMShared
