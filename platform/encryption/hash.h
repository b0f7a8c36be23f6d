// ZrEncryptor::Hash: the hashing routine of the encryption library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ZrEncryptor {

class Hash {
 public:
  // Hashing version 0: SHA-256 of the text's UTF-16 (little-endian) units,
  // as 64 upper-case hexadecimal digits. Another version throws
  // ZrBase::MessageException (E_INVALIDARG).
  static std::u16string HashData(std::u16string_view text, int32_t version = 0);
};

}  // namespace ZrEncryptor
