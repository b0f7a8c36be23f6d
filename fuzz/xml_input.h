// The XML input of the fuzz targets: the bytes as UTF-8 text loaded into a
// DOM document of their own.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Null when the bytes are not UTF-8 or not a document the DOM accepts.
inline ZrCOM::ComPtr<IXMLDOMDocument> LoadBytes(const uint8_t* data, size_t size) {
  std::u16string text;
  try {
    text = ZrBase::UTF8ToWideChar(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ZrBase::Message&) {
    return {};
  }
  ZrCOM::ComPtr<IXMLDOMDocument> document;
  if (CreateXMLDOMDocument(document.Receive()) != S_OK || !Load(document.Get(), text)) return {};
  return document;
}

}  // namespace FuzzXml
