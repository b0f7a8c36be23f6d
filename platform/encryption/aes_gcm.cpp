/*
 * Wraps OpenSSL's AES-256-GCM for content that arrives in pieces. The GcmCipher constructor sets
 * key, nonce and additional bytes, Update transforms the content, and the Finish method matching
 * the chosen direction makes or checks the tag. Cipher failures are thrown through CipherFailure,
 * but a tag that does not match is an expected result and comes back as false.
 */
#include "platform/encryption/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/base/message.h"
#include "platform/com/types.h"

namespace ZrEncryptor {

// A plain memset on memory about to be released may be optimised away; OPENSSL_cleanse is not.
SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool SecretKey::Randomize() { return RandomBytes(bytes_.data(), bytes_.size()); }

bool RandomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    // RAND_bytes takes an int length, so larger sizes go in several calls. After a failure the
    // buffer may be partly filled.
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    if (RAND_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

struct GcmCipher::Context {
  struct Free {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> cipher{EVP_CIPHER_CTX_new()};
  bool encrypt = true;
};

namespace {

[[noreturn]] void CipherFailure(const char16_t* step) {
  ZrBase::MessageException failure(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(E_FAIL),
                                   u"The AES-256-GCM cipher failed to %1.");
  failure << step;
  throw failure;
}

}  // namespace

GcmCipher::GcmCipher(bool encrypt, const SecretKey& key, const uint8_t* nonce, const uint8_t* additional,
                     size_t additionalSize)
    : context_(std::make_unique<Context>()) {
  context_->encrypt = encrypt;
  EVP_CIPHER_CTX* cipher = context_->cipher.get();
  // EVP_CIPHER_CTX_new returns null when it cannot allocate, so this is tested before the first
  // use.
  if (cipher == nullptr) CipherFailure(u"start");
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The order matters: choose the cipher, set the nonce length, and only then hand over key and
  // nonce, which is read with that length.
  if (init(cipher, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
      init(cipher, nullptr, nullptr, key.Bytes(), nonce) != 1) {
    CipherFailure(u"start");
  }
  if (additionalSize > 0) {
    int ignored = 0;
    const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    // A null output marks the input as additional data, authenticated but not encrypted. It has to
    // go in before any content.
    if (update(cipher, nullptr, &ignored, additional, static_cast<int>(additionalSize)) != 1) {
      CipherFailure(u"take the header");
    }
  }
}

GcmCipher::~GcmCipher() = default;

void GcmCipher::Update(const uint8_t* in, uint8_t* out, size_t size) {
  const auto update = context_->encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // OpenSSL takes int lengths, so content goes in pieces of up to 2^30 bytes; 3 GiB takes three
  // rounds. An empty content skips the loop.
  while (size > 0) {
    // GCM is a stream mode: each call returns as many bytes as it was given.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
    int produced = 0;
    if (update(context_->cipher.get(), out, &produced, in, chunk) != 1 || produced != chunk) {
      CipherFailure(u"transform the content");
    }
    in += chunk;
    out += chunk;
    size -= static_cast<size_t>(chunk);
  }
}

void GcmCipher::FinishEncrypt(uint8_t* tag) {
  // GCM holds back no bytes, so the final call should write nothing; the buffer only gives it a
  // place to point to.
  uint8_t rest[16];
  int produced = 0;
  if (EVP_EncryptFinal_ex(context_->cipher.get(), rest, &produced) != 1 || produced != 0 ||
      EVP_CIPHER_CTX_ctrl(context_->cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag) != 1) {
    CipherFailure(u"finish");
  }
}

bool GcmCipher::FinishDecrypt(const uint8_t* tag) {
  uint8_t expected[kGcmTagSize];
  // The control call takes a pointer to non-const, hence the copy.
  std::copy(tag, tag + kGcmTagSize, expected);
  if (EVP_CIPHER_CTX_ctrl(context_->cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected) != 1) {
    CipherFailure(u"take the tag");
  }
  uint8_t rest[16];
  int produced = 0;
  // The tag is compared here, so what Update wrote is unverified until this returns true.
  return EVP_DecryptFinal_ex(context_->cipher.get(), rest, &produced) == 1 && produced == 0;
}

}  // namespace ZrEncryptor
