// Small steps that every writer of DOM elements repeats: create an element
// and append it to a parent, set an attribute from a text or a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"
#include "platform/com/variant.h"
#include "platform/xml/xml_dom.h"

namespace ZrXml {

// Creates the element `name` in `document`, appended to no node.
HRESULT CreateElement(IXMLDOMDocument* document, std::u16string_view name, IXMLDOMElement** element);

// Creates the element `name` in `document` and appends it to `parent`;
// *child receives the appended node (null on failure). The result is the
// failing DOM call's code, or appendChild's.
HRESULT AppendChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, std::u16string_view name,
                           IXMLDOMNode** child);

// The element interface of a node (E_NOINTERFACE for other nodes).
HRESULT AsElement(IXMLDOMNode* node, IXMLDOMElement** element);

// The text of an element's attribute: S_OK with the text; S_FALSE (text
// empty) when the element has no such attribute; E_INVALIDARG for no node or
// a node that is not an element; the failure of the read.
HRESULT GetAttributeText(IUnknown* node, std::u16string_view name, std::u16string& text);

// setAttribute with the value as a VARIANT of the given kind.
HRESULT SetAttribute(IXMLDOMElement* element, std::u16string_view name, const VARIANT& value);
HRESULT SetTextAttribute(IXMLDOMElement* element, std::u16string_view name, std::u16string_view text);
HRESULT SetInt32Attribute(IXMLDOMElement* element, std::u16string_view name, int32_t value);

}  // namespace ZrXml
