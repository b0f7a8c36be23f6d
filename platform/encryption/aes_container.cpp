/*
 * Sets up both directions of the encrypted container and the process-wide key. Sealer completes
 * its prefix, header and then nonce, before creating the cipher, which reads both from it. Opener
 * takes the same layout from the caller's bytes.
 */
#include "platform/encryption/aes_container.h"

#include "platform/base/message.h"
#include "platform/com/types.h"

namespace ZrEncryptor::container {

const SecretKey& ProcessSealKey() {
  // If the lambda throws, `key` stays uninitialised and the next call tries again.
  static const SecretKey& key = []() -> const SecretKey& {
    static SecretKey made;
    if (!made.Randomize()) {
      throw ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(E_FAIL),
                                     u"No random bytes for the key of sealed temporary files.");
    }
    return made;
  }();
  return key;
}

Sealer::Sealer(const SecretKey& key, const uint8_t (&magic)[4], uint8_t keyKind) {
  std::memcpy(prefix_, magic, 4);
  prefix_[4] = kVersion;
  prefix_[5] = keyKind;
  prefix_[6] = 0;
  prefix_[7] = 0;
  // Each Sealer draws its own nonce, because GCM loses its protection when a nonce repeats under
  // one key.
  if (!RandomBytes(prefix_ + kHeaderSize, kGcmNonceSize)) {
    throw ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(E_FAIL),
                                   u"No random bytes for an encryption nonce.");
  }
  cipher_ = std::make_unique<GcmCipher>(true, key, prefix_ + kHeaderSize, prefix_, kHeaderSize);
}

Opener::Opener(const SecretKey& key, const uint8_t* prefix)
    : cipher_(false, key, prefix + kHeaderSize, prefix, kHeaderSize) {}

}  // namespace ZrEncryptor::container
