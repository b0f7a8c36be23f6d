/*
 * Checks and repairs UTF-16 text against the XML character rules. The public functions share one
 * loop: CharAt decodes the character at the index and reports its length, a range test judges it,
 * and the index moves on by that length.
 */
#include "platform/xml/xml_text.h"

namespace ZrXml {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lies above every range in IsAllowedChar, so a lone surrogate is refused there without a test of
// its own.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The character at `i` and its length in units; kInvalid for a lone surrogate.
char32_t CharAt(std::u16string_view text, size_t i, size_t& units) {
  const char32_t unit = text[i];
  units = 1;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      units = 2;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    return kInvalid;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return kInvalid;
  return unit;
}

bool IsAllowedChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0, units = 0; i < name.size(); i += units) {
    const char32_t c = CharAt(name, i, units);
    // Digits, '-' and '.' may follow but not lead: "a1" passes, "1a" fails at index 0. A colon is
    // accepted anywhere, so "a:b:c" passes too.
    if (c == kInvalid || !(i == 0 ? IsNameStartChar(c) : IsNameChar(c))) return false;
  }
  return true;
}

bool IsXmlText(std::u16string_view text) {
  for (size_t i = 0, units = 0; i < text.size(); i += units) {
    if (!IsAllowedChar(CharAt(text, i, units))) return false;
  }
  return true;
}

std::u16string ToXmlText(std::u16string_view text) {
  std::u16string out;
  // The result has exactly the input's length, since every refused character is a single unit and
  // is replaced by a single unit.
  out.reserve(text.size());
  for (size_t i = 0, units = 0; i < text.size(); i += units) {
    if (IsAllowedChar(CharAt(text, i, units))) {
      out.append(text.substr(i, units));
    } else {
      // U+FFFD is itself allowed, so converting a text twice changes nothing more.
      out.push_back(static_cast<char16_t>(kReplacement));
    }
  }
  return out;
}

}  // namespace ZrXml
