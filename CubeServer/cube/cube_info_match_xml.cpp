#include "CubeServer/cube/cube_info_match_xml.h"

#include <string>

#include "CubeServer/cube/cube_info_match.h"
#include "CubeServer/include/com_entry_guard.h"
#include "platform/base/decimal_text.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/comshared/condition_value_text.h"
#include "platform/datatype/date_time.h"

using ZrCOMShared::CFieldFilter;
using ZrCOMShared::CFieldValue;

namespace {

constexpr std::u16string_view kAnyRefused = u"LyrAny operator not supported for this field";
constexpr std::u16string_view kConnectionOpRefused =
    u"LyrCubeInfoDBConnectionId only support LyrEqual and LyrAny operator";

// The attribute's text: S_OK, S_FALSE when absent, or a failure.
HRESULT GetAttributeText(IXMLDOMNode* node, std::u16string_view name, std::u16string& text) {
  text.clear();
  if (node == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<IXMLDOMElement> element;
  if (FAILED(QueryInterfaceOf(node, element.Receive())) || !element) return E_INVALIDARG;
  ZrCOM::Variant value;
  const HRESULT hr = element->getAttribute(ZrCOM::Bstr(name).Get(), value.Receive());
  if (hr != S_OK) return hr;
  if (value.Type() != VT_BSTR) return S_FALSE;  // a missing attribute is never read as text
  text.assign(ZrCOM::BstrView(value.Get().bstrVal));
  return S_OK;
}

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
HRESULT ReadValue(IXMLDOMNode* ff, std::u16string_view name, int32_t field, CFieldValue& value, bool& absent) {
  if (IsGuidField(field)) {
    GUID guid{};
    const HRESULT hr = GetXMLAttributeGuid(ff, name, guid);
    if (FAILED(hr) && hr != E_INVALIDARG) return hr;
    value.Set(field, SUCCEEDED(hr) ? guid : GUID{});
    return S_OK;
  }
  if (IsIntField(field)) {
    int32_t number = 0;
    const HRESULT hr = GetXMLAttributeInt(ff, name, number);
    if (FAILED(hr)) return hr;
    value.Set(field, number);
    return S_OK;
  }
  std::u16string text;
  const HRESULT hr = GetAttributeText(ff, name, text);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) absent = true;
  if (IsTextField(field)) {
    value.Set(field, std::move(text));
    return S_OK;
  }
  // A date: an unreadable one is refused rather than read as "no date",
  // which would make the filter pass or fail for every cube.
  ZrDataType::DateTime date(0.0);
  if (!text.empty() && !ZrCOMShared::ParseDateTimeText(text, date)) return E_INVALIDARG;
  value.Set(field, date);
  return S_OK;
}

}  // namespace

HRESULT GetXMLAttributeGuid(IXMLDOMNode* node, std::u16string_view name, GUID& value) {
  return GuardComEntry("GetXMLAttributeGuid", [&] {
    std::u16string text;
    const HRESULT hr = GetAttributeText(node, name, text);
    if (hr != S_OK) return hr;
    return ZrBase::String2Guid(text, value) ? S_OK : E_INVALIDARG;
  });
}

HRESULT GetXMLAttributeInt(IXMLDOMNode* node, std::u16string_view name, int32_t& value) {
  return GuardComEntry("GetXMLAttributeInt", [&] {
    std::u16string text;
    const HRESULT hr = GetAttributeText(node, name, text);
    if (hr != S_OK) return hr;
    if (text.empty()) return S_OK;
    return ZrBase::DecimalToInt(text, value) ? S_OK : E_INVALIDARG;
  });
}

HRESULT ReadFieldFilter(IXMLDOMNode* ff, FieldFilterReading& reading) {
  reading = FieldFilterReading();
  return GuardComEntry("ReadFieldFilter", [&] {
    int32_t field = LyrCubeInfoName;
    int32_t op = ZrCOMShared::LyrEqual;
    HRESULT hr = GetXMLAttributeInt(ff, u"field", field);
    if (FAILED(hr)) return hr;
    hr = GetXMLAttributeInt(ff, u"op", op);
    if (FAILED(hr)) return hr;

    if (op == ZrCOMShared::LyrAny && field != LyrCubeInfoStatus && field != LyrCubeInfoDBConnectionId) {
      reading.refusal = kAnyRefused;
      return E_INVALIDARG;
    }
    if (field == LyrCubeInfoDBConnectionId && op != ZrCOMShared::LyrEqual && op != ZrCOMShared::LyrAny) {
      reading.refusal = kConnectionOpRefused;
      return E_INVALIDARG;
    }
    if (!IsGuidField(field) && !IsTextField(field) && !IsIntField(field) && !IsDateField(field) &&
        field != LyrCubeInfoDBConnectionId) {
      return E_INVALIDARG;
    }

    CFieldValue value;
    if (field == LyrCubeInfoDBConnectionId) {
      std::u16string text;
      hr = GetAttributeText(ff, u"v", text);
      if (FAILED(hr)) return hr;
      reading.valueAbsent = hr == S_FALSE;
      ZrCOMShared::GuidSet guids;
      if (!ZrCOMShared::ParseGuids(text, guids)) return E_INVALIDARG;
      if (guids.empty()) return S_OK;  // no connection named: no filter
      value.Set(field, std::move(guids));
      reading.filter.emplace(field, op, std::move(value));
      return S_OK;
    }
    hr = ReadValue(ff, u"v", field, value, reading.valueAbsent);
    if (FAILED(hr)) return hr;
    if (op != ZrCOMShared::LyrBetween) {
      reading.filter.emplace(field, op, std::move(value));
      return S_OK;
    }
    CFieldValue second;
    hr = ReadValue(ff, u"v2", field, second, reading.valueAbsent);
    if (FAILED(hr)) return hr;
    reading.filter.emplace(field, op, std::move(value), std::move(second));
    return S_OK;
  });
}
