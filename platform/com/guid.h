// GUID, IID and CLSID with the Windows layout: 16 bytes, Data1 little-endian,
// then Data2 and Data3 as 16-bit words and Data4 as eight bytes. On this
// (little-endian) platform the in-memory bytes are exactly those Windows
// writes, so a GUID may be copied byte for byte into and out of files.
//
// Constants are written from their registry text at compile time:
//   constexpr CLSID CLSID_Thing = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");
// (braces optional; a malformed text fails to compile), or from numbers:
//   constexpr GUID g{0x55D6940A, 0xB359, 0x4297, {0xB9, 0x82, 0x68, 0x02, 0xF5, 0x76, 0x6E, 0xBD}};
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/com/types.h"

static_assert(std::endian::native == std::endian::little, "GUID bytes assume a little-endian platform");

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  // The one order of GUIDs in every set, map and sorted list: the four 32-bit
  // words of the in-memory form, first to last, compared as unsigned numbers
  // (Data1; Data2 with Data3 above it; Data4[0..3] and Data4[4..7], each with
  // its last byte highest).
  friend constexpr std::strong_ordering operator<=>(const GUID& a, const GUID& b) {
    for (int word = 0; word < 4; ++word) {
      const uint32_t left = a.Word(word);
      const uint32_t right = b.Word(word);
      if (left != right) return left < right ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
  }

 private:
  constexpr uint32_t Word(int word) const {
    if (word == 0) return Data1;
    if (word == 1) return static_cast<uint32_t>(Data2) | (static_cast<uint32_t>(Data3) << 16);
    const uint8_t* bytes = Data4 + (word - 2) * 4;
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }
};
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data4) == 8, "GUID must have the Windows layout");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// A random (version 4, variant 10) GUID from the operating system's generator.
// E_POINTER for a null out-parameter, E_FAIL when the generator fails.
HRESULT CoCreateGuid(GUID* guid);

namespace ZrCOM {

namespace guid_detail {

template <class Char>
constexpr int HexValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
  return -1;
}

}  // namespace guid_detail

// Parses the three accepted text forms, in either case:
//   {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
//   and 32 plain hex digits in the same order.
// Anything else (spaces, other lengths, misplaced dashes, one brace) is refused
// and leaves *out unchanged. Never throws.
template <class Char>
constexpr bool ParseGuidText(std::basic_string_view<Char> text, GUID& out) {
  bool dashed = false;
  if (text.size() == 38) {
    if (text.front() != Char('{') || text.back() != Char('}')) return false;
    text = text.substr(1, 36);
    dashed = true;
  } else if (text.size() == 36) {
    dashed = true;
  } else if (text.size() != 32) {
    return false;
  }
  uint8_t digits[32] = {};
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != Char('-')) return false;
      continue;
    }
    const int value = guid_detail::HexValue(text[i]);
    if (value < 0) return false;
    digits[count++] = static_cast<uint8_t>(value);
  }
  if (count != 32) return false;
  auto take = [&digits](size_t from, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 4) | digits[from + i];
    return value;
  };
  GUID result{};
  result.Data1 = take(0, 8);
  result.Data2 = static_cast<uint16_t>(take(8, 4));
  result.Data3 = static_cast<uint16_t>(take(12, 4));
  for (size_t i = 0; i < 8; ++i) result.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  out = result;
  return true;
}

namespace guid_detail {
// Not constexpr on purpose: reaching it during constant evaluation stops the
// compilation with the name of this function in the message.
inline void MalformedGuidLiteral() {}
}  // namespace guid_detail

// A GUID constant from its text, checked by the compiler.
consteval GUID MakeGuid(std::string_view text) {
  GUID guid{};
  if (!ParseGuidText(text, guid)) guid_detail::MalformedGuidLiteral();
  return guid;
}

}  // namespace ZrCOM

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& guid) const noexcept {
    uint64_t low = guid.Data1 | (uint64_t{guid.Data2} << 32) | (uint64_t{guid.Data3} << 48);
    uint64_t high = 0;
    for (int i = 0; i < 8; ++i) high |= uint64_t{guid.Data4[i]} << (8 * i);
    // Mix both halves (64-bit multiply-xorshift) so that GUIDs differing in
    // either half spread over buckets.
    uint64_t h = low ^ (high * 0x9E3779B97F4A7C15ull);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
};
