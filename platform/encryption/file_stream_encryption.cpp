// The path-to-path functions of stream_encryption.h.
#include <algorithm>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_operations.h"
#include "platform/encryption/aes_container.h"
#include "platform/encryption/encryption_status.h"
#include "platform/encryption/stream_encryption.h"
#include "platform/serialization/stream_factory.h"

namespace ZrCOMShared {

using encryption_detail::Fail;
using encryption_detail::Guarded;
namespace box = ZrEncryptor::container;

namespace {

constexpr size_t kPiece = 1024 * 1024;

HRESULT CheckArguments(const char16_t* operation, KeyManager::KeyManager* keyManager, int32_t keyKind,
                       ZrBase::Message* error) {
  if (keyManager == nullptr) return Fail(error, E_POINTER, u"%1: no key manager.", operation);
  if (keyKind != 0) return Fail(error, E_INVALIDARG, u"%1: key kind %2 is not known.", operation, keyKind);
  return S_OK;
}

// Empties a target that holds nothing usable, so no half-written content
// stays behind under its name.
void Empty(ZrFileSystem::WriteableFile& file) {
  try {
    file.SetPosition(0);
    file.Truncate();
    file.Close();
  } catch (const ZrBase::Message&) {
    // The caller reports the first failure.
  }
}

// Ends a container: its tag, then the file cut to its length and closed.
void FinishTarget(box::Sealer& sealer, ZrFileSystem::WriteableFile& target) {
  uint8_t tag[ZrEncryptor::kGcmTagSize];
  sealer.Finish(tag);
  target.Write(tag, sizeof tag);
  target.Truncate();
  target.Close();
}

// A name beside `target` for the new content until it is complete.
std::u16string TemporaryBeside(const std::u16string& target) {
  uint8_t random[8];
  if (!ZrEncryptor::RandomBytes(random, sizeof random)) {
    throw ZrBase::MessageException(ZrBase::MESSAGE_DOMAIN_SERVER, static_cast<uint32_t>(kEncryptionCipherFailed),
                                   u"No random bytes for a temporary file name.");
  }
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name = target + u".";
  for (uint8_t byte : random) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xF]);
  }
  return name + u".tmp";
}

}  // namespace

HRESULT EncryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind, const std::u16string& plainPath,
                          const std::u16string& targetPath, ZrBase::Message* error) {
  if (const HRESULT hr = CheckArguments(u"EncryptFileStream", keyManager, keyKind, error); FAILED(hr)) return hr;
  return Guarded(u"EncryptFileStream", error, [&]() -> HRESULT {
    // Reading the source as a stream checks it whole (and opens a sealed
    // temporary file) before anything is written.
    auto source = ZrSerialization::GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(plainPath));
    ZrSerialization::BinaryCollection content = source->TakeContentCollection();
    source.reset();
    // The new content replaces the target only once it is whole on disk, so
    // a failure leaves the old target as it was.
    box::Sealer sealer(KeyManager::KeyAccess::Of(*keyManager), box::kKeyManagerMagic, 0);
    const std::u16string temporary = TemporaryBeside(targetPath);
    try {
      auto target = ZrFileSystem::CreateWriteableFile(temporary, ZrFileSystem::kCloseDeletes);
      target->Write(sealer.Prefix(), box::kPrefixSize);
      for (auto& chunk : content) {
        sealer.Update(chunk.GetData(), chunk.GetData(), chunk.GetSize());
        target->Write(chunk.GetData(), chunk.GetSize());
      }
      FinishTarget(sealer, *target);
      ZrFileSystem::MoveFile(temporary, targetPath);
    } catch (...) {
      ZrFileSystem::DeleteFile(temporary, nullptr);
      throw;
    }
    return S_OK;
  });
}

HRESULT DecryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                          std::shared_ptr<ZrBase::MemoryContract> contract, const std::u16string& path,
                          const std::u16string& temporaryPath, ZrBase::Message* error) {
  if (const HRESULT hr = CheckArguments(u"DecryptFileStream", keyManager, keyKind, error); FAILED(hr)) return hr;
  return Guarded(u"DecryptFileStream", error, [&]() -> HRESULT {
    ZrBase::MemoryRequest request(contract, kPiece);
    if (!request.Granted()) {
      return Fail(error, E_OUTOFMEMORY, u"DecryptFileStream: the memory contract '%1' refused %2 bytes.",
                  contract->GetName(), uint64_t{kPiece});
    }
    auto source = ZrFileSystem::CreateReadableFile(path);
    const int64_t size = source->GetSize();
    uint8_t prefix[box::kPrefixSize] = {};
    if (size >= static_cast<int64_t>(box::kOverhead)) source->Read(prefix, sizeof prefix);
    if (!KeyManager::IsAESEncrypted(prefix, size < 0 ? 0 : static_cast<size_t>(size))) {
      return Fail(error, kEncryptionNotAContainer, u"DecryptFileStream: '%1' is not an encrypted stream, or is cut short.",
                  path);
    }
    if (!box::Opener::IsKnownHeader(prefix)) {
      return Fail(error, kEncryptionUnknownContainer, u"DecryptFileStream: '%1' has an unknown version.", path);
    }
    // Each piece is decrypted and at once sealed again with the process's
    // key, so the temporary file never holds the content in plain form.
    box::Opener opener(KeyManager::KeyAccess::Of(*keyManager), prefix);
    box::Sealer sealer(box::ProcessSealKey(), box::kSealedMagic, 0);
    auto target = ZrFileSystem::CreateWriteableFile(temporaryPath, ZrFileSystem::kCloseKeeps);
    target->Write(sealer.Prefix(), box::kPrefixSize);
    ZrDataType::Binary piece(kPiece);
    uint64_t left = static_cast<uint64_t>(size) - box::kOverhead;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      source->Read(piece.GetData(), n);
      opener.Update(piece.GetData(), piece.GetData(), n);
      sealer.Update(piece.GetData(), piece.GetData(), n);
      target->Write(piece.GetData(), n);
      left -= n;
    }
    uint8_t tag[ZrEncryptor::kGcmTagSize];
    source->Read(tag, sizeof tag);
    if (!opener.Finish(tag)) {
      Empty(*target);
      return Fail(error, kEncryptionAuthenticationFailed,
                  u"DecryptFileStream: '%1' fails authentication: the key is wrong or the file is damaged.", path);
    }
    FinishTarget(sealer, *target);
    return S_OK;
  });
}

}  // namespace ZrCOMShared
