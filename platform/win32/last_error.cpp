#include "platform/win32/last_error.h"

#include <cstring>
#include <string>

#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"

namespace ZrBase {
namespace {

thread_local uint32_t tLastError = 0;

}  // namespace

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t error) { tLastError = error; }

std::u16string GetSystemErrorDescription(uint32_t error) {
  if (error == ZrWin32::ERROR_SUCCESS) return u"Success";
  const int errnoValue = ZrWin32::ErrnoFromError(error);
  const std::string unknown = "Unknown error " + std::to_string(error);
  if (errnoValue == 0) return UTF8ToWideChar(unknown);
  char buffer[256];
  // The GNU form returns a pointer that may or may not point into the buffer.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  try {
    return UTF8ToWideChar(text);
  } catch (...) {
    // A message catalogue in another encoding: the code still identifies it.
    return UTF8ToWideChar(unknown);
  }
}

}  // namespace ZrBase
