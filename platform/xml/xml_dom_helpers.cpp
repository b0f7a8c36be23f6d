/*
 * Lets callers that hold names and texts as string views work with the DOM, which takes BSTR and
 * VARIANT arguments. AppendChildElement builds on CreateElement, and the text and number setters
 * both go through SetAttribute. Failures come back as HRESULT codes, with std::bad_alloc from the
 * argument copies turned into E_OUTOFMEMORY.
 */
#include "platform/xml/xml_dom_helpers.h"

#include <new>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"

namespace ZrXml {

HRESULT CreateElement(IXMLDOMDocument* document, std::u16string_view name, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  *element = nullptr;
  if (document == nullptr) return E_POINTER;
  try {
    const ZrCOM::Bstr tag(name);
    const HRESULT hr = document->createElement(tag.Get(), element);
    // Turns success without an element into a failure, so that AppendChildElement never passes a
    // null child on.
    if (SUCCEEDED(hr) && *element == nullptr) return E_FAIL;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AsElement(IXMLDOMNode* node, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  *element = nullptr;
  if (node == nullptr) return E_POINTER;
  return node->QueryInterface(IID_OF<IXMLDOMElement>(), reinterpret_cast<void**>(element));
}

HRESULT AppendChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::u16string_view name,
                           IXMLDOMNode** child) {
  if (child == nullptr) return E_POINTER;
  *child = nullptr;
  if (parent == nullptr) return E_POINTER;
  // Gives up its reference on every return, so the caller keeps only what appendChild puts in
  // *child.
  ZrCOM::ComPtr<IXMLDOMElement> created;
  const HRESULT hr = CreateElement(document, name, created.Receive());
  if (FAILED(hr)) return hr;
  return parent->appendChild(created.Get(), child);
}

HRESULT GetAttributeText(IUnknown* node, std::u16string_view name, std::u16string& text) {
  text.clear();
  if (node == nullptr) return E_INVALIDARG;
  ZrCOM::ComPtr<IXMLDOMElement> element;
  if (FAILED(QueryInterfaceOf(node, element.Receive())) || !element) return E_INVALIDARG;
  try {
    ZrCOM::Variant value;
    const HRESULT hr = element->getAttribute(ZrCOM::Bstr(name).Get(), value.Receive());
    // Only S_OK goes on to the value; other success codes count as a missing attribute. An
    // attribute that exists but is empty gives S_OK with empty text, so callers must look at the
    // code, not the text.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    if (value.Type() != VT_BSTR) return S_FALSE;  // a missing attribute is never read as text
    text.assign(ZrCOM::BstrView(value.Get().bstrVal));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetAttribute(IXMLDOMElement* element, std::u16string_view name, const VARIANT& value) {
  if (element == nullptr) return E_POINTER;
  try {
    const ZrCOM::Bstr attribute(name);
    return element->setAttribute(attribute.Get(), value);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetTextAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view text) {
  try {
    // Copying the text can throw before SetAttribute enters its own try block, hence the separate
    // catch here.
    const ZrCOM::Variant value(text);
    return SetAttribute(element, name, value.Get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetInt32Attribute(IXMLDOMElement* element, std::u16string_view name, int32_t value) {
  // The integer sits inside the VARIANT itself, so nothing is allocated for it here; setAttribute
  // turns it into text, 42 into "42".
  return SetAttribute(element, name, ZrCOM::Variant(value).Get());
}

}  // namespace ZrXml
