// UTF-16 <-> UTF-8 conversion. The module keeps text in UTF-16; UTF-8 is used
// only at the operating-system boundary and in log sinks.
#pragma once

#include <string>
#include <string_view>

namespace ZrBase {

// Strict: a lone surrogate throws ZrBase::ExceptionImpl<Message>.
std::string WideCharToUTF8(std::u16string_view text);
// Strict: invalid, overlong or truncated UTF-8 and encoded surrogates throw.
std::u16string UTF8ToWideChar(std::string_view text);
// For log and error texts only: invalid units become U+FFFD.
std::string WideCharToUTF8Lossy(std::u16string_view text);

}  // namespace ZrBase
