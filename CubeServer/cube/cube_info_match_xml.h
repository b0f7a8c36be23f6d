// Search filters read from their XML elements: an element "ff" with the
// attributes "field" (default 5, the name), "op" (default 4, equality), "v"
// and, for op 5 only, "v2". Each value is read by the value type of its
// field:
//
//   1, 2, 3, 18             GUID text; absent or unreadable: the null GUID
//   5, 6, 16                text
//   7, 8, 9, 10, 14, 17     decimal integer; absent: 0
//   12, 13, 15              "yyyy-mm-dd hh:mm:ss" or "yyyy-mm-dd"; absent: no date
//   20                      GUID texts separated by ";" (a set of login ids)
//
// Refused with E_INVALIDARG: any other field; op 6 on a field other than 7
// and 20; field 20 with an op other than 4 and 6; an integer, date or GUID
// list that cannot be read; "field" or "op" that is not a decimal integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/comshared/condition.h"
#include "platform/xml/xml_dom.h"

// What one "ff" element gave.
struct FieldFilterReading {
  // The filter; none when refused, and for field 20 with an empty set.
  std::optional<ZrCOMShared::CFieldFilter> filter;
  // "v" (or "v2") of a text, date or field-20 filter was absent; the filter
  // was made all the same, without the value.
  bool valueAbsent = false;
  // "v" (or "v2") of a GUID field was not a GUID text; the filter holds the
  // null GUID in its place.
  bool valueUnreadable = false;
  // For a refused operator: the text the search logs ("" otherwise).
  std::u16string_view refusal;
};

// Reads one filter element. Field 3 gives a GUID filter on field 3 that the
// search compares with its project instead of matching it. S_OK, E_INVALIDARG
// (refused), or the DOM's failure code.
HRESULT ReadFieldFilter(IXMLDOMNode* ff, FieldFilterReading& reading);
