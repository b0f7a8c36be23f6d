// The XML input of the fuzz targets: the bytes as UTF-8 text loaded into a
// DOM document of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/message.h"
#include "platform/base/utf.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/xml/xml_dom.h"

namespace FuzzXml {

inline bool Load(IXMLDOMDocument* document, std::u16string_view text) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  return document->loadXML(ZrCOM::Bstr(text).Get(), &ok) == S_OK && ok == VARIANT_TRUE;
}

struct Input {
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  ZrCOM::ComPtr<IXMLDOMElement> root;
};

// False when the bytes are not UTF-8 or not a document the DOM accepts. A
// document it accepted without a root element is a fault of the DOM.
inline bool LoadBytes(const uint8_t* data, size_t size, Input& input) {
  std::u16string text;
  try {
    text = ZrBase::UTF8ToWideChar(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ZrBase::Message&) {
    return false;
  }
  if (CreateXMLDOMDocument(input.document.Receive()) != S_OK || !Load(input.document.Get(), text)) return false;
  if (input.document->get_documentElement(input.root.Receive()) != S_OK) std::abort();
  return true;
}

// visit(child) for every child node of `parent`, in document order.
template <class Visit>
void ForEachChild(IXMLDOMNode* parent, Visit&& visit) {
  ZrCOM::ComPtr<IXMLDOMNode> node;
  parent->get_firstChild(node.Receive());
  while (node) {
    visit(node.Get());
    ZrCOM::ComPtr<IXMLDOMNode> next;
    node->get_nextSibling(next.Receive());
    node = next;
  }
}

}  // namespace FuzzXml
