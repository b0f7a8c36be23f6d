// The container of whole-stream encryption:
//
//   "ZRAE" (key manager) or "ZRTS" (sealed temporary file), uint8 version 1,
//   uint8 key kind, uint16 0, then a random 96-bit nonce, the AES-256-GCM
//   ciphertext and its 16-byte tag.
//
// The eight header bytes are authenticated with the content. A sealed
// temporary file is encrypted with a key that exists only in this process's
// memory, so decrypted content that has to pass through a file never lies on
// disk in plain form, and is unreadable once the process is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encryption/aes_gcm.h"

namespace ZrEncryptor::container {

constexpr uint8_t kKeyManagerMagic[4] = {'Z', 'R', 'A', 'E'};
constexpr uint8_t kSealedMagic[4] = {'Z', 'R', 'T', 'S'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kPrefixSize = kHeaderSize + kGcmNonceSize;
constexpr size_t kOverhead = kPrefixSize + kGcmTagSize;

inline bool HasMagic(const uint8_t* data, size_t size, const uint8_t (&magic)[4]) {
  return size >= kOverhead && std::memcmp(data, magic, sizeof magic) == 0;
}

// The key of sealed temporary files: random, made at first use, kept in
// memory until the process ends. Throws ZrBase::MessageException when no
// random bytes can be had.
const SecretKey& ProcessSealKey();

// Encrypts a content that arrives in pieces: Prefix() first, then each piece
// through Update, then the tag from Finish.
class Sealer {
 public:
  Sealer(const SecretKey& key, const uint8_t (&magic)[4], uint8_t keyKind);
  const uint8_t* Prefix() const { return prefix_; }
  void Update(const uint8_t* in, uint8_t* out, size_t size) { cipher_->Update(in, out, size); }
  void Finish(uint8_t* tag) { cipher_->FinishEncrypt(tag); }

 private:
  uint8_t prefix_[kPrefixSize];
  std::unique_ptr<GcmCipher> cipher_;
};

// Decrypts one; the output must not be used before Finish returned true.
class Opener {
 public:
  // `prefix` holds kPrefixSize bytes whose magic the caller has checked.
  Opener(const SecretKey& key, const uint8_t* prefix);
  void Update(const uint8_t* in, uint8_t* out, size_t size) { cipher_.Update(in, out, size); }
  [[nodiscard]] bool Finish(const uint8_t* tag) { return cipher_.FinishDecrypt(tag); }
  // The header's version and key kind are the ones this library writes.
  static bool IsKnownHeader(const uint8_t* prefix) { return prefix[4] == kVersion && prefix[5] == 0; }

 private:
  GcmCipher cipher_;
};

}  // namespace ZrEncryptor::container
