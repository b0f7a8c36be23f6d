// Text forms of condition values, as search requests write them and as
// descriptions show them: date-times as "yyyy-mm-dd hh:mm:ss" and lists of
// GUIDs separated by ";".
#pragma once

#include <string>
#include <string_view>

#include "platform/comshared/condition.h"
#include "platform/datatype/date_time.h"

namespace ZrCOMShared {

// "2024-03-05 14:07:09" (milliseconds dropped); "" for a date-time that is
// not valid.
std::u16string FormatDateTimeText(const ZrDataType::DateTime& value);

// Accepts "yyyy-mm-dd hh:mm:ss" and "yyyy-mm-dd" (midnight) naming a valid
// date and time, digits exactly as the pattern shows; false (and `value`
// unchanged) otherwise.
bool ParseDateTimeText(std::u16string_view text, ZrDataType::DateTime& value);

// GUID texts (any form ZrBase::String2Guid reads) separated by ";", blanks
// around each allowed, empty items skipped. False (and `guids` unchanged)
// when an item is not a GUID text. An empty text gives an empty set.
bool ParseGuids(std::u16string_view text, GuidSet& guids);

}  // namespace ZrCOMShared
