/*
 * Prints GUIDs through one shared formatter, with or without punctuation, and hands parsing of
 * each text type to ZrCOM::ParseGuidText.
 */
#include "platform/base/guid_text.h"

namespace ZrBase {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Goes from the highest hex digit to the lowest and keeps leading zeros: 0x1F with 4 digits gives
// "001F". Bits above the requested digits are dropped.
void AppendHex(std::u16string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// dashed: the registry form's separators and braces.
std::u16string Format(const GUID& guid, bool dashed) {
  std::u16string out;
  // 38 is the longer form: 32 digits, 4 dashes and 2 braces.
  out.reserve(38);
  if (dashed) out.push_back(u'{');
  AppendHex(out, guid.Data1, 8);
  if (dashed) out.push_back(u'-');
  AppendHex(out, guid.Data2, 4);
  if (dashed) out.push_back(u'-');
  AppendHex(out, guid.Data3, 4);
  if (dashed) out.push_back(u'-');
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of Data4 form their own group of four digits, which leaves twelve for
    // the last group.
    if (dashed && i == 2) out.push_back(u'-');
    AppendHex(out, guid.Data4[i], 2);
  }
  if (dashed) out.push_back(u'}');
  return out;
}

}  // namespace

std::u16string Guid2String(const GUID& guid) { return Format(guid, false); }

std::u16string Guid2RegistryString(const GUID& guid) { return Format(guid, true); }

bool String2Guid(std::u16string_view text, GUID& guid) { return ZrCOM::ParseGuidText(text, guid); }

bool String2Guid(const char16_t* text, GUID& guid) {
  // The null test must come first, because building a string view from a null pointer is
  // undefined.
  return text != nullptr && ZrCOM::ParseGuidText(std::u16string_view(text), guid);
}

bool String2Guid(std::string_view text, GUID& guid) { return ZrCOM::ParseGuidText(text, guid); }

}  // namespace ZrBase
