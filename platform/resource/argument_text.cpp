/*
 * Turns single values into UTF-16 text for messages. The integer paths meet in FromUnsigned, which
 * owns radix, case and padding; signed values and pointers are first brought into a form it
 * accepts. FromNarrow tries the whole string at once and goes sequence by sequence only if that
 * conversion throws.
 */
#include "platform/resource/argument_text.h"

#include <charconv>
#include <cstdio>

#include "platform/base/guid_text.h"
#include "platform/base/utf.h"

namespace ZrResource::ArgumentText {

namespace {

// Copies each char into one UTF-16 unit, which is right for ASCII only; text that may hold other
// bytes goes through FromNarrow.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

std::u16string FromUnsigned(uint64_t value, int radix, int width) {
  // Any radix other than 16 and 8 falls back to 10. The buffer has room to spare: the longest
  // result, a 64-bit value in octal, takes 22 digits.
  if (radix != 16 && radix != 8) radix = 10;
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value, radix);
  std::string text(digits, result.ptr);
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  if (width > 32) width = 32;
  // Pads but never cuts: 255 in base 16 with width 4 gives "00FF", with width 1 "FF". A negative
  // width adds nothing.
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return Widen(text);
}

std::u16string FromSigned(int64_t value, int radix, int width) {
  if (radix == 16 || radix == 8) return FromUnsigned(static_cast<uint64_t>(value), radix, width);
  if (value >= 0) return FromUnsigned(static_cast<uint64_t>(value), 10, width);
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type. The sign is not counted in the width: -5 with width 3 gives "-005".
  return u"-" + FromUnsigned(0 - static_cast<uint64_t>(value), 10, width);
}

std::u16string FromDouble(double value) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  return Widen(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

std::u16string FromBool(bool value) { return value ? u"true" : u"false"; }

std::u16string FromPointer(const void* pointer) {
  return u"0x" + FromUnsigned(reinterpret_cast<uintptr_t>(pointer), 16, 2 * static_cast<int>(sizeof(void*)));
}

std::u16string FromGuid(const GUID& guid) { return ZrBase::Guid2RegistryString(guid); }

std::u16string FromNarrow(std::string_view text) {
  try {
    return ZrBase::UTF8ToWideChar(text);
  } catch (...) {
  }
  // Slow path for damaged text: decode what is valid, one sequence at a time.
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the expected length, so 0xE2 asks for three bytes. A stray
    // continuation byte counts as length 1 and is left to the converter to reject.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length <= text.size()) {
      try {
        out += ZrBase::UTF8ToWideChar(text.substr(i, length));
        i += length;
        continue;
      } catch (...) {
      }
    }
    // Skipping one byte, not the whole expected length, keeps valid characters that follow a
    // damaged lead.
    out += u'\xFFFD';
    ++i;
  }
  return out;
}

}  // namespace ZrResource::ArgumentText
