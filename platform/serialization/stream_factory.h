// Making block streams. The creation functions take over what they are given
// (file, buffer, collection, write stream). They never return null: a file
// that cannot be written throws its ZrBase::Message, content that is not a
// whole, undamaged block stream throws ReadStreamException, a refused memory
// contract WriteStreamException or ReadStreamException.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "CubeServer/filesystem/readable_file.h"
#include "CubeServer/filesystem/writeable_file.h"
#include "CubeServer/include/strong_ptr.h"
#include "platform/contract/memory_contract.h"
#include "platform/encryption/encryption_version.h"
#include "platform/encryption/secret_key.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/write_block_stream.h"

namespace ZrSerialization {

// The only stream format there is; another value throws SerializationException.
constexpr int32_t kStreamFormat = 1;

// A plain write stream over a file, written from the file's position; when
// it finishes the file is cut there and closed.
std::unique_ptr<WriteBlockStream> CreateSafeWriteBlockStream(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                             int32_t format = kStreamFormat);
// A plain write stream in memory; with a contract, its memory is reserved
// under it.
std::unique_ptr<WriteBlockStream> CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract> contract,
                                                             int32_t format = kStreamFormat);

// Partly encrypted write streams: the body is masked with a key derived from
// (key type, key); readers unmask it without the key (partial_mask.h).
std::unique_ptr<WriteBlockStream> CreatePartialEncryptedSafeWriteBlockStream(
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file, int32_t format, ZrEncryptor::EncryptionVersion keyType,
    std::string_view key);
std::unique_ptr<WriteBlockStream> CreatePartialEncryptedSafeWriteBlockStream(
    std::shared_ptr<ZrBase::MemoryContract> contract, int32_t format, ZrEncryptor::EncryptionVersion keyType,
    std::string_view key);

// A plain write stream into a temporary file whose bytes are sealed with a key
// that lives only in this process (aes_container.h): content that must not
// reach the disk in plain form can pass through it. GetReadBlockStreamFromFile
// and ZrCOMShared::EncryptFileStream read such a file.
std::unique_ptr<WriteBlockStream> CreateSealedTemporaryWriteBlockStream(
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file);

// A plain write stream into a file whose whole content is encrypted as it is
// written, with `key` in the container of aes_container.h under `magic` (key
// kind 0). ZrCOMShared::CreateEncryptedFileWriteStream makes the key
// manager's.
std::unique_ptr<WriteBlockStream> CreateContainerWriteBlockStream(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                                  const ZrEncryptor::SecretKey& key,
                                                                  const uint8_t (&magic)[4]);

// Reads the whole file from its start (plain, partly encrypted or sealed by
// this process) and checks it. A plain stream larger than one window leaves
// its large buffers' payloads in the file (stream_file_windows.h) and keeps
// the file open while it lives; any other file is closed.
std::unique_ptr<ReadBlockStream> GetReadBlockStreamFromFile(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file);
std::unique_ptr<ReadBlockStream> ConvertBinary2ReadBlockStream(ZrDataType::Binary&& buffer,
                                                               std::shared_ptr<ZrBase::MemoryContract> contract = nullptr);
std::unique_ptr<ReadBlockStream> ConvertBinaryCollection2ReadBlockStream(
    BinaryCollection&& collection, std::shared_ptr<ZrBase::MemoryContract> contract = nullptr);
// Finishes the write stream (a memory stream) and reads its content.
std::unique_ptr<ReadBlockStream> ConvertWriteBlockStream2ReadBlockStream(
    std::unique_ptr<WriteBlockStream> stream, std::shared_ptr<ZrBase::MemoryContract> contract = nullptr);

}  // namespace ZrSerialization
