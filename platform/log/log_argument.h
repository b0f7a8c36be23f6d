// How the log routers turn an argument into text. Overloads cover texts
// (UTF-16 and UTF-8), integers, bool, double, GUIDs and ZrBase::Message (its
// full text); ZrLog::Hex(code) prints a status code as 0x8004100A. A callable
// taking no arguments is called only when the record is written, so an
// expensive argument costs nothing while its router is off:
//
//   router.Log("Cube %1 has %2 items", cubeId, [&] { return CountItems(); });
//
// Other types join in with a ToLogText overload in their own namespace.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/message.h"
#include "platform/com/guid.h"
#include "platform/resource/argument_text.h"

namespace ZrLog {

struct HexArgument {
  uint64_t value;
  int width;
};

template <std::integral T>
HexArgument Hex(T value) {
  return {static_cast<std::make_unsigned_t<T>>(value), static_cast<int>(2 * sizeof(T))};
}

inline std::u16string ToLogText(std::u16string_view text) { return std::u16string(text); }
inline std::u16string ToLogText(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }
inline std::u16string ToLogText(std::string_view utf8) { return ZrResource::ArgumentText::FromNarrow(utf8); }
inline std::u16string ToLogText(const char* utf8) { return ToLogText(std::string_view(utf8 ? utf8 : "")); }
inline std::u16string ToLogText(const GUID& guid) { return ZrResource::ArgumentText::FromGuid(guid); }
inline std::u16string ToLogText(const ZrBase::Message& message) { return message.GetFullText(); }
inline std::u16string ToLogText(HexArgument hex) {
  return u"0x" + ZrResource::ArgumentText::FromUnsigned(hex.value, 16, hex.width);
}

template <class T>
  requires std::same_as<T, bool>
std::u16string ToLogText(T value) {
  return ZrResource::ArgumentText::FromBool(value);
}

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>)
std::u16string ToLogText(T value) {
  if constexpr (std::is_signed_v<T>) {
    return ZrResource::ArgumentText::FromSigned(value);
  } else {
    return ZrResource::ArgumentText::FromUnsigned(value);
  }
}

template <std::floating_point T>
std::u16string ToLogText(T value) {
  return ZrResource::ArgumentText::FromDouble(static_cast<double>(value));
}

template <class F>
  requires std::is_invocable_v<const F&>
std::u16string ToLogText(const F& produce) {
  return ToLogText(produce());
}

}  // namespace ZrLog
