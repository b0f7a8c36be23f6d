/*
 * Turns text into an upper-case hexadecimal SHA-256 digest: the UTF-16 units are laid out as
 * bytes, digested in one call and spelled digit by digit, with failures thrown as messages.
 */
#include "platform/encryption/hash.h"

#include <openssl/evp.h>

#include "platform/base/message.h"
#include "platform/com/types.h"

namespace ZrEncryptor {

std::u16string Hash::HashData(std::u16string_view text, int32_t version) {
  if (version != 0) {
    ZrBase::MessageException failure(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(E_INVALIDARG),
                                     u"Hashing version %1 is not known.");
    failure << version;
    throw failure;
  }
  std::string bytes;
  bytes.reserve(text.size() * 2);
  // The low byte goes first by explicit arithmetic, so the digest is the same on any byte order:
  // u'A' (0x0041) gives 41 00.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(E_FAIL),
                                   u"SHA-256 is not available.");
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string result;
  result.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first, so 0x3C becomes "3C".
    result.push_back(kHex[digest[i] >> 4]);
    result.push_back(kHex[digest[i] & 0xF]);
  }
  return result;
}

}  // namespace ZrEncryptor
