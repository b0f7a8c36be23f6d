/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both UTF-16 to UTF-8 forms share one
 * loop and differ only in whether a lone surrogate throws or is replaced. Decoding is strict, and
 * failures are thrown as a message carrying the position.
 */
#include "platform/base/utf.h"

#include "platform/base/message.h"

namespace ZrBase {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by the size of the code point: U+20AC needs three and gives E2 82 AC.
// The caller must pass no surrogate and nothing above 0x10FFFF, as neither is checked here.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

[[noreturn]] void ThrowConversion(const char16_t* what, size_t offset) {
  Message m(MESSAGE_DOMAIN_UNKNOWN, 1113 /* ERROR_NO_UNICODE_TRANSLATION */, what);
  m << static_cast<uint64_t>(offset);
  // Thrown as ExceptionImpl so that handlers for either Message or std::exception catch it.
  throw ExceptionImpl<Message>(m);
}

std::string ToUTF8(std::u16string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Valid pairs were taken above, so a surrogate that gets here is unpaired: a low one without
      // a high one, or a high one at the end or before another unit.
      if (strict) ThrowConversion(u"Invalid UTF-16 text: lone surrogate at unit %1.", i);
      AppendUTF8(out, kReplacement);
    } else {
      AppendUTF8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::string WideCharToUTF8(std::u16string_view text) { return ToUTF8(text, true); }
std::string WideCharToUTF8Lossy(std::u16string_view text) { return ToUTF8(text, false); }

std::u16string UTF8ToWideChar(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and pass them as
    // ASCII.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes; anything lower is an overlong form, such
    // as C0 80 for 0.
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      // Reached by stray continuation bytes (80 to BF) and by F8 to FF.
      ThrowConversion(u"Invalid UTF-8 text: bad lead byte at offset %1.", i);
    }
    // Must precede the loop below, which reads text[i + k] without a bounds check.
    if (i + length > text.size()) ThrowConversion(u"Invalid UTF-8 text: truncated sequence at offset %1.", i);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ThrowConversion(u"Invalid UTF-8 text: bad continuation byte at offset %1.", i + k);
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum) ThrowConversion(u"Invalid UTF-8 text: overlong sequence at offset %1.", i);
    // The bit patterns alone allow too much: F4 90 80 80 decodes to 0x110000 and ED A0 80 to the
    // surrogate 0xD800.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ThrowConversion(u"Invalid UTF-8 text: no Unicode scalar at offset %1.", i);
    if (cp >= 0x10000) {
      // Splits the remaining 20 bits into a pair: 0x1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

}  // namespace ZrBase
