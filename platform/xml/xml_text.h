// Text rules of the XML DOM: which names XML accepts for elements and
// attributes, and which characters it can carry at all. Values the module
// writes (cube names, paths, SQL texts) may hold anything; what XML forbids
// is replaced so that every serialised document stays well-formed.
#pragma once

#include <string>
#include <string_view>

namespace ZrXml {

// An XML 1.0 Name: a name-start character followed by name characters
// (UTF-16, surrogate pairs read as one character). The empty text is no name.
bool IsXmlName(std::u16string_view name);

// True when every character may stand in an XML 1.0 document: tab, line feed,
// carriage return, U+0020-U+D7FF, U+E000-U+FFFD and well-paired surrogates.
bool IsXmlText(std::u16string_view text);

// `text` with every character that IsXmlText refuses (control characters,
// U+FFFE, U+FFFF, lone surrogates) replaced by U+FFFD.
std::u16string ToXmlText(std::u16string_view text);

}  // namespace ZrXml
