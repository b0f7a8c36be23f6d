// Whole-stream encryption through the key manager (AES-256-GCM in the
// container of aes_container.h). Key kind 0 is the only kind. Every function
// returns a status code, negative on failure, and when `error` is given puts
// there a text that says what failed. Nothing here logs, and the key never
// leaves the cipher.
//
//   std::unique_ptr<ZrSerialization::WriteBlockStream> encrypted;
//   if (FAILED(ZrCOMShared::EncryptStream(keyManager, 0, nullptr, plain.get(), &encrypted))) ...
//   ZrDataType::Binary bytes = encrypted->TakeContent();   // to be written whole
//
//   std::unique_ptr<ZrSerialization::ReadBlockStream> stream;
//   if (KeyManager::IsAESEncrypted(bytes.GetData(), bytes.GetSize()))
//     hr = ZrCOMShared::DecryptStream(keyManager, 0, nullptr, std::move(bytes), &stream);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CubeServer/filesystem/writeable_file.h"
#include "CubeServer/include/strong_ptr.h"
#include "platform/com/types.h"
#include "platform/contract/memory_contract.h"
#include "platform/datatype/binary.h"
#include "platform/encryption/key_manager.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrCOMShared {

// A wrong key, or content that was changed after it was encrypted.
constexpr HRESULT kEncryptionAuthenticationFailed = MakeHResult(0x80090005u);
// The bytes are not the container, or are cut short.
constexpr HRESULT kEncryptionNotAContainer = MakeHResult(0x80090006u);
// The container's version or key kind is not one this library writes.
constexpr HRESULT kEncryptionUnknownContainer = MakeHResult(0x80090009u);
// OpenSSL or the random generator failed.
constexpr HRESULT kEncryptionCipherFailed = MakeHResult(0x80090020u);

// Finishes `plain` (a memory stream) and gives a finished stream holding its
// content encrypted; `plain` is empty afterwards. E_POINTER for a null key
// manager, stream or out; E_INVALIDARG for a key kind other than 0.
HRESULT EncryptStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                      std::shared_ptr<ZrBase::MemoryContract> contract, ZrSerialization::WriteBlockStream* plain,
                      std::unique_ptr<ZrSerialization::WriteBlockStream>* out, ZrBase::Message* error = nullptr);
// Takes the encrypted bytes over and gives a read stream over what they hide;
// nothing of the content is handed out unless it proves authentic.
HRESULT DecryptStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                      std::shared_ptr<ZrBase::MemoryContract> contract, ZrDataType::Binary&& encrypted,
                      std::unique_ptr<ZrSerialization::ReadBlockStream>* out, ZrBase::Message* error = nullptr);
// Encrypts the block stream in `plainPath` (plain, partly encrypted or a
// sealed temporary file) into `targetPath`. The source is checked whole
// first, and the new content replaces the target only once it is complete
// on disk (written beside it, then renamed over it).
HRESULT EncryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind, const std::u16string& plainPath,
                          const std::u16string& targetPath, ZrBase::Message* error = nullptr);
// A plain write stream into `file` whose whole content is encrypted with the
// key manager's key as it is written: the finished file holds what
// EncryptFileStream writes for the same stream. E_POINTER for a null key
// manager, file or out; E_INVALIDARG for a key kind other than 0.
HRESULT CreateEncryptedFileWriteStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                                       ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                       std::unique_ptr<ZrSerialization::WriteBlockStream>* out,
                                       ZrBase::Message* error = nullptr);
// Decrypts `path` into the temporary file `temporaryPath`, sealed with the
// process's key (never in plain form); GetReadBlockStreamFromFile reads it.
// On failure the temporary file is left empty.
HRESULT DecryptFileStream(KeyManager::KeyManager* keyManager, int32_t keyKind,
                          std::shared_ptr<ZrBase::MemoryContract> contract, const std::u16string& path,
                          const std::u16string& temporaryPath, ZrBase::Message* error = nullptr);

}  // namespace ZrCOMShared
