/*
 * Reads one attribute of an XML element and turns its text into a GUID or a LONG. Both entry
 * points check the output pointer first, fetch the text through one shared helper and hand back
 * any result but S_OK unchanged, so *value stays unwritten when the attribute is absent.
 */
#include "CubeServer/include/xml_attributes.h"

#include <string>

#include "platform/base/decimal_text.h"
#include "platform/base/guid_text.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/xml/xml_dom.h"

namespace {

// The attribute's text: S_OK with the text, S_FALSE when the element has no
// such attribute, or the failure of the element query or the read.
HRESULT ReadAttributeText(IUnknown* node, const char16_t* attribute, std::u16string& text) {
  if (node == nullptr || attribute == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<IXMLDOMElement> element;
  if (FAILED(QueryInterfaceOf(node, element.Receive())) || !element) return E_INVALIDARG;
  ZrCOM::Bstr name{std::u16string_view(attribute)};
  ZrCOM::Variant value;
  const HRESULT hr = element->getAttribute(name.Get(), value.Receive());
  if (FAILED(hr)) return hr;
  // An absent attribute comes back as a successful call without a string, so the variant's type
  // decides, not hr.
  if (value.Type() != VT_BSTR) return S_FALSE;
  text = ZrCOM::BstrView(value.Get().bstrVal);
  return S_OK;
}

}  // namespace

HRESULT GetXMLAttributeGuid(IUnknown* node, const char16_t* attribute, GUID* value) {
  if (value == nullptr) return E_POINTER;
  std::u16string text;
  const HRESULT hr = ReadAttributeText(node, attribute, text);
  // S_FALSE passes a FAILED test; comparing with S_OK keeps an absent attribute from being parsed
  // as empty text.
  if (hr != S_OK) return hr;
  return ZrBase::String2Guid(text, *value) ? S_OK : E_INVALIDARG;
}

HRESULT GetXMLAttributeInt(IUnknown* node, const char16_t* attribute, LONG* value) {
  if (value == nullptr) return E_POINTER;
  std::u16string text;
  const HRESULT hr = ReadAttributeText(node, attribute, text);
  if (hr != S_OK) return hr;
  // An empty attribute succeeds and leaves the caller's *value as it was.
  if (text.empty()) return S_OK;
  return ZrBase::DecimalToInt(text, *value) ? S_OK : E_INVALIDARG;
}
