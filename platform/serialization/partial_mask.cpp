/*
 * Makes the mask fields for a new stream's header and XORs bodies with the key stream they define,
 * using OpenSSL. A PartialMask is built from those two fields and then applied to the body from
 * its start, in order. The same Apply masks and unmasks, because XOR with the same bytes twice
 * restores the data.
 */
#include "platform/serialization/partial_mask.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/encryption/secret_key.h"
#include "platform/serialization/stream_exceptions.h"

namespace ZrSerialization {

struct PartialMask::Context {
  struct Free {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  };
  // May be null when OpenSSL cannot allocate; the PartialMask constructor checks for it.
  std::unique_ptr<EVP_CIPHER_CTX, Free> cipher{EVP_CIPHER_CTX_new()};
};

void PartialMask::MakeHeaderFields(int32_t keyType, std::string_view key, uint8_t* nonce, uint8_t* maskKey) {
  if (!ZrEncryptor::RandomBytes(nonce, format::kNonceSize)) {
    Throw<WriteStreamException>(u"No random bytes for a partly encrypted block stream.");
  }
  const uint8_t label[] = {'Z', 'R', 'B', 'S', '-', 'm', 'a', 's', 'k'};
  // Split by shifts so the digest does not depend on the machine's byte order: 258 gives 2, 1, 0,
  // 0.
  const uint8_t type[4] = {static_cast<uint8_t>(keyType), static_cast<uint8_t>(keyType >> 8),
                           static_cast<uint8_t>(keyType >> 16), static_cast<uint8_t>(keyType >> 24)};
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest(EVP_MD_CTX_new());
  unsigned int size = 0;
  // The order of these updates determines the mask key. The nonce is hashed too, so it must be
  // filled first; the digest is written straight to maskKey and its size checked.
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(digest.get(), label, sizeof label) != 1 ||
      EVP_DigestUpdate(digest.get(), type, sizeof type) != 1 ||
      EVP_DigestUpdate(digest.get(), key.data(), key.size()) != 1 ||
      EVP_DigestUpdate(digest.get(), nonce, format::kNonceSize) != 1 ||
      EVP_DigestFinal_ex(digest.get(), maskKey, &size) != 1 || size != format::kMaskKeySize) {
    Throw<WriteStreamException>(u"The mask key of a partly encrypted block stream could not be made.");
  }
}

PartialMask::PartialMask(const uint8_t* nonce, const uint8_t* maskKey) : context_(std::make_unique<Context>()) {
  if (!context_->cipher ||
      EVP_EncryptInit_ex(context_->cipher.get(), EVP_aes_256_ctr(), nullptr, maskKey, nonce) != 1) {
    Throw<SerializationException>(u"The mask of a partly encrypted block stream could not be started.", E_FAIL);
  }
}

// Defined here because unique_ptr can delete a Context only where the type is complete.
PartialMask::~PartialMask() = default;

void PartialMask::Apply(uint8_t* data, size_t size) {
  while (size > 0) {
    // OpenSSL takes the length as an int, so large bodies go in pieces of at most 1 GiB; 2.5 GiB
    // takes three rounds. The counter carries on between pieces and between calls.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 30));
    int produced = 0;
    if (EVP_EncryptUpdate(context_->cipher.get(), data, &produced, data, chunk) != 1 || produced != chunk) {
      Throw<SerializationException>(u"The mask of a partly encrypted block stream failed.", E_FAIL);
    }
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
}

}  // namespace ZrSerialization
