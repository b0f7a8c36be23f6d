// The calling thread's last Windows error, as the Win32 stand-in sets it, and
// the system's description of a code.
#pragma once

#include <cstdint>
#include <string>

namespace ZrBase {

uint32_t GetLastError();
void SetLastError(uint32_t error);
// The operating system's text for the errno that stands behind the code, or
// "Unknown error <code>" when none does.
std::u16string GetSystemErrorDescription(uint32_t error);

}  // namespace ZrBase
