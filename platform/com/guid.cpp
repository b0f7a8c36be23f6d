/*
 * Fills a GUID from the system's random generator, then sets the version and variant bits; *guid
 * is written only on success.
 */
#include "platform/com/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  uint8_t bytes[sizeof(GUID)];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    filled += static_cast<size_t>(got);
  }
  GUID result;
  std::memcpy(&result, bytes, sizeof(result));
  // Keeps the low 12 bits: 0xABCD becomes 0x4BCD.
  result.Data3 = static_cast<uint16_t>((result.Data3 & 0x0FFF) | 0x4000);
  result.Data4[0] = static_cast<uint8_t>((result.Data4[0] & 0x3F) | 0x80);
  *guid = result;
  return S_OK;
}
