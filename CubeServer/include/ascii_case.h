// Text comparison that ignores the case of ASCII letters only: each UTF-16
// code unit 'A'..'Z' is folded to 'a'..'z' and every other unit compares as
// it is. Node and server names are compared this way, so every node agrees
// on a match whatever its locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace AsciiCase {

constexpr char16_t Fold(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

constexpr char16_t Upper(char16_t unit) noexcept {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

constexpr bool Equal(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

}  // namespace AsciiCase
