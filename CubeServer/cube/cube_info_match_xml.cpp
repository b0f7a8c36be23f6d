/*
 * Turns one XML filter element into a typed CFieldFilter for the search. ReadFieldFilter takes the
 * field and operator first, refuses combinations the search cannot test, and only then reads the
 * values, because the field decides how their text is parsed. ReadValue serves the GUID, text,
 * integer and date fields, while the connection field is parsed in place as a GUID set. Both note
 * absent or unreadable values in the caller's FieldFilterReading.
 */
#include "CubeServer/cube/cube_info_match_xml.h"

#include <string>

#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/include/com_entry_guard.h"
#include "CubeServer/include/xml_attributes.h"
#include "platform/comshared/condition_value_text.h"
#include "platform/datatype/date_time.h"
#include "platform/xml/xml_dom_helpers.h"

using ZrCOMShared::CFieldFilter;
using ZrCOMShared::CFieldValue;

namespace {

// FieldFilterReading::refusal is only a view, so these texts need static storage to outlive the
// call.
constexpr std::u16string_view kAnyRefused = u"LyrAny operator not supported for this field";
constexpr std::u16string_view kConnectionOpRefused =
    u"LyrCubeInfoDBConnectionId only support LyrEqual and LyrAny operator";

// The four field tests must stay disjoint: ReadValue takes the first that fits. Numbers in none of
// them, such as 4, 11 or 19, are refused.
bool IsGuidField(int32_t field) {
  return field == LyrCubeInfoInstanceId || field == LyrCubeInfoDefinitionId || field == LyrCubeInfoProject ||
         field == LyrCubeInfoOwnerId;
}
bool IsTextField(int32_t field) {
  return field == LyrCubeInfoName || field == LyrCubeInfoOwnerName || field == LyrCubeInfoFilePath;
}
bool IsIntField(int32_t field) {
  switch (field) {
    case LyrCubeInfoStatus: case LyrCubeInfoSize: case LyrCubeInfoHitCount: case LyrCubeInfoTotalHitCount:
    case LyrCubeInfoLastUpdateJobId: case LyrCubeInfoUseCount: return true;
    default: return false;
  }
}
bool IsDateField(int32_t field) {
  return field == LyrCubeInfoUpdateTime || field == LyrCubeInfoLastHitTime || field == LyrCubeInfoCreationTime;
}

// Reads one value attribute of a GUID, text, integer or date field.
HRESULT ReadValue(IXMLDOMNode* ff, const char16_t* name, int32_t field, CFieldValue& value,
                  FieldFilterReading& reading) {
  if (IsGuidField(field)) {
    GUID guid{};
    const HRESULT hr = GetXMLAttributeGuid(ff, name, &guid);
    if (FAILED(hr) && hr != E_INVALIDARG) return hr;
    if (hr == E_INVALIDARG) reading.valueUnreadable = true;
    // The null GUID keeps the filter in place, so an unreadable id does not widen the search by
    // dropping its condition.
    value.Set(field, SUCCEEDED(hr) ? guid : GUID{});
    return S_OK;
  }
  if (IsIntField(field)) {
    LONG number = 0;
    const HRESULT hr = GetXMLAttributeInt(ff, name, &number);
    if (FAILED(hr)) return hr;
    value.Set(field, number);
    return S_OK;
  }
  std::u16string text;
  const HRESULT hr = ZrXml::GetAttributeText(ff, name, text);
  if (FAILED(hr)) return hr;
  // Only ever raised here, so a present "v2" does not hide an absent "v".
  if (hr == S_FALSE) reading.valueAbsent = true;
  if (IsTextField(field)) {
    value.Set(field, std::move(text));
    return S_OK;
  }
  // A date: an unreadable one is refused rather than read as "no date",
  // which would make the filter pass or fail for every cube.
  ZrDataType::DateTime date(0.0);
  // Empty text skips the parser and keeps the 0.0 date.
  if (!text.empty() && !ZrCOMShared::ParseDateTimeText(text, date)) return E_INVALIDARG;
  value.Set(field, date);
  return S_OK;
}

}  // namespace

HRESULT ReadFieldFilter(IXMLDOMNode* ff, FieldFilterReading& reading) {
  reading = FieldFilterReading();
  return GuardComEntry("ReadFieldFilter", [&] {
    LONG field = LyrCubeInfoName;
    LONG op = ZrCOMShared::LyrEqual;
    HRESULT hr = GetXMLAttributeInt(ff, u"field", &field);
    if (FAILED(hr)) return hr;
    hr = GetXMLAttributeInt(ff, u"op", &op);
    if (FAILED(hr)) return hr;

    // Tested before the field itself, so op 6 on an unknown field 99 also returns this refusal
    // text.
    if (op == ZrCOMShared::LyrAny && field != LyrCubeInfoStatus && field != LyrCubeInfoDBConnectionId) {
      reading.refusal = kAnyRefused;
      return E_INVALIDARG;
    }
    if (field == LyrCubeInfoDBConnectionId && op != ZrCOMShared::LyrEqual && op != ZrCOMShared::LyrAny) {
      reading.refusal = kConnectionOpRefused;
      return E_INVALIDARG;
    }
    // Past this test, whatever ReadValue finds to be neither GUID, integer nor text is a date.
    if (!IsGuidField(field) && !IsTextField(field) && !IsIntField(field) && !IsDateField(field) &&
        field != LyrCubeInfoDBConnectionId) {
      return E_INVALIDARG;
    }

    CFieldValue value;
    if (field == LyrCubeInfoDBConnectionId) {
      std::u16string text;
      hr = ZrXml::GetAttributeText(ff, u"v", text);
      if (FAILED(hr)) return hr;
      reading.valueAbsent = hr == S_FALSE;
      ZrCOMShared::GuidSet guids;
      if (!ZrCOMShared::ParseGuids(text, guids)) return E_INVALIDARG;
      // Success without a filter: callers must test `filter` before using it.
      if (guids.empty()) return S_OK;  // no connection named: no filter
      value.Set(field, std::move(guids));
      reading.filter.emplace(field, op, std::move(value));
      return S_OK;
    }
    hr = ReadValue(ff, u"v", field, value, reading);
    if (FAILED(hr)) return hr;
    if (op != ZrCOMShared::LyrBetween) {
      reading.filter.emplace(field, op, std::move(value));
      return S_OK;
    }
    CFieldValue second;
    // An absent integer "v2" reads as 0, so "v" 10 alone asks for 10 <= x <= 0, which no cube
    // meets.
    hr = ReadValue(ff, u"v2", field, second, reading);
    if (FAILED(hr)) return hr;
    reading.filter.emplace(field, op, std::move(value), std::move(second));
    return S_OK;
  });
}
