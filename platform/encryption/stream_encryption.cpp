/*
 * Encrypts and decrypts whole streams in memory, and maps thrown messages to status codes. Both
 * directions refuse bad arguments first, then run the cipher inside Guarded, which turns thrown
 * messages and exhausted memory into a status. Content is transformed in its own buffers and
 * framed as prefix, content, tag. The result is stored in `out` as the last step, so a failure
 * past the null check leaves it empty.
 */
#include "platform/encryption/stream_encryption.h"

#include <cstring>

#include "platform/encryption/aes_container.h"
#include "platform/encryption/encryption_status.h"
#include "platform/serialization/stream_exceptions.h"

namespace ZrCOMShared {

namespace encryption_detail {

// Walks from the outermost message towards its causes until one settles the status. A message with
// a positive id in another domain, caused by Windows error 5, gives HRESULT_FROM_WIN32(5),
// 0x80070005. The first message of the Win32 or unknown domain ends the search even when its id is
// 0 or above 0xFFFF; the status is then E_FAIL.
HRESULT FromMessage(const ZrBase::Message& thrown, ZrBase::Message* error) {
  HRESULT status = E_FAIL;
  for (const ZrBase::Message* m = &thrown; m != nullptr; m = m->GetCause()) {
    if (m->GetDomain() == ZrBase::MESSAGE_DOMAIN_WIN32_API || m->GetDomain() == ZrBase::MESSAGE_DOMAIN_UNKNOWN) {
      if (m->GetID() != 0 && m->GetID() <= 0xFFFF) status = HRESULT_FROM_WIN32(m->GetID());
      break;
    }
    // Ids are unsigned, so a failure code shows only as a negative HRESULT: 0x80070057 stops here,
    // while a small id passes on to its cause.
    if (static_cast<HRESULT>(m->GetID()) < 0) {
      status = static_cast<HRESULT>(m->GetID());
      break;
    }
  }
  // The caller gets the outermost message, even when a cause supplied the status.
  if (error != nullptr) *error = thrown;
  return status;
}

}  // namespace encryption_detail

using encryption_detail::Fail;
using encryption_detail::Guarded;
namespace box = ZrEncryptor::container;

HRESULT EncryptStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                      std::shared_ptr<ZrBase::MemoryContract> contract, ZrSerialization::WriteBlockStream* plain,
                      std::unique_ptr<ZrSerialization::WriteBlockStream>* out, ZrBase::Message* error) {
  if (out == nullptr) return Fail(error, E_POINTER, u"EncryptStream: no place for the encrypted stream.");
  out->reset();
  if (keyManager == nullptr) return Fail(error, E_POINTER, u"EncryptStream: no key manager.");
  if (plain == nullptr) return Fail(error, E_POINTER, u"EncryptStream: no stream to encrypt.");
  if (keyKind != 0) return Fail(error, E_INVALIDARG, u"EncryptStream: key kind %1 is not known.", keyKind);
  return Guarded(u"EncryptStream", error, [&]() -> HRESULT {
    // The chunks are encrypted where they lie, between the container's
    // prefix and its tag.
    ZrSerialization::BinaryCollection content = plain->TakeContentCollection();
    // Only the container's overhead is requested, since the content stays in the chunks it already
    // occupies.
    ZrBase::MemoryRequest request(contract, box::kOverhead);
    if (!request.Granted()) {
      return Fail(error, E_OUTOFMEMORY, u"EncryptStream: the memory contract '%1' refused the encrypted stream.",
                  contract->GetName());
    }
    box::Sealer sealer(KeyManager::KeyAccess::Of(*keyManager), box::kKeyManagerMagic, 0);
    ZrSerialization::BinaryCollection sealed;
    // Two more for prefix and tag: three chunks make five.
    sealed.reserve(content.size() + 2);
    sealed.emplace_back().Append(sealer.Prefix(), box::kPrefixSize);
    for (auto& chunk : content) {
      // The chunks form one cipher stream, so their order here must be their order in the output.
      sealer.Update(chunk.GetData(), chunk.GetData(), chunk.GetSize());
      sealed.push_back(std::move(chunk));
    }
    uint8_t tag[ZrEncryptor::kGcmTagSize];
    sealer.Finish(tag);
    sealed.emplace_back().Append(tag, sizeof tag);
    *out = std::make_unique<ZrSerialization::WriteBlockStream>(std::move(sealed));
    return S_OK;
  });
}

HRESULT DecryptStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                      std::shared_ptr<ZrBase::MemoryContract> contract, ZrDataType::Binary&& encrypted,
                      std::unique_ptr<ZrSerialization::ReadBlockStream>* out, ZrBase::Message* error) {
  if (out == nullptr) return Fail(error, E_POINTER, u"DecryptStream: no place for the decrypted stream.");
  out->reset();
  if (keyManager == nullptr) return Fail(error, E_POINTER, u"DecryptStream: no key manager.");
  if (keyKind != 0) return Fail(error, E_INVALIDARG, u"DecryptStream: key kind %1 is not known.", keyKind);
  // Taken over before the content checks, so the caller has given up the bytes even when they are
  // refused below.
  ZrDataType::Binary bytes = std::move(encrypted);
  uint8_t* data = bytes.GetData();
  const size_t size = bytes.GetSize();
  if (!KeyManager::IsAESEncrypted(data, size)) {
    return Fail(error, kEncryptionNotAContainer,
                u"DecryptStream: the %1 bytes are not an encrypted stream, or are cut short.", uint64_t{size});
  }
  // Takes no size, so it must follow the length check in IsAESEncrypted.
  if (!box::Opener::IsKnownHeader(data)) {
    return Fail(error, kEncryptionUnknownContainer, u"DecryptStream: the encrypted stream has an unknown version.");
  }
  return Guarded(u"DecryptStream", error, [&]() -> HRESULT {
    box::Opener opener(KeyManager::KeyAccess::Of(*keyManager), data);
    const size_t contentSize = size - box::kOverhead;
    uint8_t* content = data + box::kPrefixSize;
    opener.Update(content, content, contentSize);
    // Update has already put decrypted bytes in the buffer, but they are unproven until the tag
    // matches. On a mismatch they are dropped with `bytes` and `out` stays empty.
    if (!opener.Finish(content + contentSize)) {
      return Fail(error, kEncryptionAuthenticationFailed,
                  u"DecryptStream: the encrypted stream fails authentication: the key is wrong or the bytes are "
                  u"damaged.");
    }
    // Moves the content over the prefix, so that the buffer starts with it and SetSize can drop
    // the tail. The two ranges can overlap, which rules out memcpy.
    std::memmove(data, content, contentSize);
    bytes.SetSize(contentSize);
    ZrSerialization::BinaryCollection collection;
    collection.push_back(std::move(bytes));
    *out = std::make_unique<ZrSerialization::ReadBlockStream>(std::move(collection), std::move(contract));
    return S_OK;
  });
}

}  // namespace ZrCOMShared
