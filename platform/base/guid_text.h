// GUID text forms. File names use 32 upper-case hex digits; the registry and
// class registration use the braced, dashed form. Both print the four words in
// the order Windows prints them: Data1, Data2, Data3, then the eight bytes of
// Data4.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace ZrBase {

// "55D6940AB3594297B9826802F5766EBD"
std::u16string Guid2String(const GUID& guid);
// "{55D6940A-B359-4297-B982-6802F5766EBD}"
std::u16string Guid2RegistryString(const GUID& guid);

// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the same without braces,
// and 32 plain hex digits, in either case; nothing else (no spaces, no single
// brace, no other lengths). False on refusal, with *guid unchanged. A null
// text is refused. Never throws.
bool String2Guid(std::u16string_view text, GUID& guid);
bool String2Guid(const char16_t* text, GUID& guid);
bool String2Guid(std::string_view text, GUID& guid);

}  // namespace ZrBase
