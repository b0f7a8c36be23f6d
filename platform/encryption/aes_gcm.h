// AES-256-GCM over OpenSSL, in steps, so that large contents pass through in
// chunks. Used by the key manager's whole-stream encryption and by the sealed
// temporary files. The tag is checked before any caller trusts the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/encryption/secret_key.h"

namespace ZrEncryptor {

constexpr size_t kGcmNonceSize = 12;
constexpr size_t kGcmTagSize = 16;

class GcmCipher {
 public:
  // `additional` is authenticated with the content but not encrypted.
  // Throws ZrBase::MessageException when OpenSSL refuses to start.
  GcmCipher(bool encrypt, const SecretKey& key, const uint8_t* nonce, const uint8_t* additional,
            size_t additionalSize);
  GcmCipher(const GcmCipher&) = delete;
  GcmCipher& operator=(const GcmCipher&) = delete;
  ~GcmCipher();

  // Transforms `size` bytes from `in` into `out` (which may be `in`).
  void Update(const uint8_t* in, uint8_t* out, size_t size);
  // Encrypting: writes the tag.
  void FinishEncrypt(uint8_t* tag);
  // Decrypting: true only when the tag proves key and content right.
  [[nodiscard]] bool FinishDecrypt(const uint8_t* tag);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace ZrEncryptor
