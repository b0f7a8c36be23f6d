// How message arguments of each kind become text, shared by the resource
// formatter and the log routers so both print a value the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace ZrResource::ArgumentText {

// Digits in base 10, 16 (upper case) or 8, zero-padded to at least `width`.
// A negative value in base 16 or 8 shows its two's complement.
std::u16string FromUnsigned(uint64_t value, int radix = 10, int width = 0);
std::u16string FromSigned(int64_t value, int radix = 10, int width = 0);
std::u16string FromDouble(double value);
std::u16string FromBool(bool value);
std::u16string FromPointer(const void* pointer);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::u16string FromGuid(const GUID& guid);
// UTF-8; bytes that are not valid UTF-8 become U+FFFD, never an exception.
std::u16string FromNarrow(std::string_view text);

}  // namespace ZrResource::ArgumentText
