#include "platform/serialization/stream_factory.h"

#include <cstring>

#include "platform/encryption/aes_container.h"
#include "platform/serialization/partial_mask.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_format.h"
#include "platform/serialization/stream_sink.h"

namespace ZrSerialization {
namespace {

void CheckFormat(int32_t format) {
  if (format != kStreamFormat) Throw<SerializationException>(u"Block-stream format %1 is not known.", format);
}

void CheckFile(const void* file) {
  if (file == nullptr) Throw<SerializationException>(u"A block stream needs a file, and none was given.");
}

std::unique_ptr<WriteBlockStream> MakePlain(std::unique_ptr<StreamSink> sink) {
  uint8_t header[format::kPlainHeaderSize] = {};
  std::memcpy(header, format::kMagic, 4);
  std::memcpy(header + 4, &format::kVersion, 2);
  header[6] = format::kModePlain;
  return std::make_unique<WriteBlockStream>(std::move(sink), nullptr, header, sizeof header);
}

std::unique_ptr<WriteBlockStream> MakeMasked(std::unique_ptr<StreamSink> sink, ZrEncryptor::EncryptionVersion keyType,
                                             std::string_view key) {
  uint8_t header[format::kMaskedHeaderSize] = {};
  std::memcpy(header, format::kMagic, 4);
  std::memcpy(header + 4, &format::kVersion, 2);
  header[6] = format::kModeMasked;
  uint8_t* nonce = header + format::kPlainHeaderSize;
  uint8_t* maskKey = nonce + format::kNonceSize;
  PartialMask::MakeHeaderFields(keyType, key, nonce, maskKey);
  auto mask = std::make_unique<PartialMask>(nonce, maskKey);
  return std::make_unique<WriteBlockStream>(std::move(sink), std::move(mask), header, sizeof header);
}

// A sealed temporary file: the container of aes_container.h around a plain
// stream, opened with the process's key.
BinaryCollection OpenSealedFile(ZrFileSystem::ReadableFile& file, uint64_t size) {
  namespace box = ZrEncryptor::container;
  uint8_t prefix[box::kPrefixSize];
  file.Read(prefix, sizeof prefix);
  if (!box::Opener::IsKnownHeader(prefix)) {
    Throw<ReadStreamException>(u"The sealed temporary file '%1' has a header this library does not know.",
                               file.GetName());
  }
  box::Opener opener(box::ProcessSealKey(), prefix);
  ZrDataType::Binary plain(static_cast<size_t>(size - box::kOverhead));
  file.Read(plain.GetData(), plain.GetSize());
  opener.Update(plain.GetData(), plain.GetData(), plain.GetSize());
  uint8_t tag[ZrEncryptor::kGcmTagSize];
  file.Read(tag, sizeof tag);
  if (!opener.Finish(tag)) {
    Throw<ReadStreamException>(
        u"The sealed temporary file '%1' fails authentication: it is damaged or was sealed by another process.",
        file.GetName());
  }
  BinaryCollection content;
  content.push_back(std::move(plain));
  return content;
}

}  // namespace

std::unique_ptr<WriteBlockStream> CreateSafeWriteBlockStream(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                             int32_t format) {
  CheckFormat(format);
  CheckFile(file.Get());
  return MakePlain(MakeFileSink(std::move(file)));
}

std::unique_ptr<WriteBlockStream> CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract> contract,
                                                             int32_t format) {
  CheckFormat(format);
  return MakePlain(MakeMemorySink(std::move(contract)));
}

std::unique_ptr<WriteBlockStream> CreatePartialEncryptedSafeWriteBlockStream(
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file, int32_t format, ZrEncryptor::EncryptionVersion keyType,
    std::string_view key) {
  CheckFormat(format);
  CheckFile(file.Get());
  return MakeMasked(MakeFileSink(std::move(file)), keyType, key);
}

std::unique_ptr<WriteBlockStream> CreatePartialEncryptedSafeWriteBlockStream(
    std::shared_ptr<ZrBase::MemoryContract> contract, int32_t format, ZrEncryptor::EncryptionVersion keyType,
    std::string_view key) {
  CheckFormat(format);
  return MakeMasked(MakeMemorySink(std::move(contract)), keyType, key);
}

std::unique_ptr<WriteBlockStream> CreateSealedTemporaryWriteBlockStream(
    ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file) {
  CheckFile(file.Get());
  return MakePlain(MakeSealedFileSink(std::move(file)));
}

std::unique_ptr<ReadBlockStream> GetReadBlockStreamFromFile(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file) {
  CheckFile(file.Get());
  file->SetPosition(0);
  const int64_t size = file->GetSize();
  if (size <= 0) Throw<ReadStreamException>(u"The block stream in '%1' is empty (0 bytes).", file->GetName());
  uint8_t magic[4] = {};
  if (size >= static_cast<int64_t>(ZrEncryptor::container::kOverhead)) {
    file->Read(magic, sizeof magic);
    file->SetPosition(0);
    if (std::memcmp(magic, ZrEncryptor::container::kSealedMagic, sizeof magic) == 0) {
      return std::make_unique<ReadBlockStream>(OpenSealedFile(*file, static_cast<uint64_t>(size)));
    }
  }
  ZrDataType::Binary bytes(static_cast<size_t>(size));
  file->Read(bytes.GetData(), bytes.GetSize());
  file.Reset();
  return ConvertBinary2ReadBlockStream(std::move(bytes));
}

std::unique_ptr<ReadBlockStream> ConvertBinary2ReadBlockStream(ZrDataType::Binary&& buffer,
                                                               std::shared_ptr<ZrBase::MemoryContract> contract) {
  BinaryCollection collection;
  collection.push_back(std::move(buffer));
  return std::make_unique<ReadBlockStream>(std::move(collection), std::move(contract));
}

std::unique_ptr<ReadBlockStream> ConvertBinaryCollection2ReadBlockStream(
    BinaryCollection&& collection, std::shared_ptr<ZrBase::MemoryContract> contract) {
  return std::make_unique<ReadBlockStream>(std::move(collection), std::move(contract));
}

std::unique_ptr<ReadBlockStream> ConvertWriteBlockStream2ReadBlockStream(
    std::unique_ptr<WriteBlockStream> stream, std::shared_ptr<ZrBase::MemoryContract> contract) {
  if (!stream) Throw<SerializationException>(u"No write block stream was given to read back.");
  return std::make_unique<ReadBlockStream>(stream->TakeContentCollection(), std::move(contract));
}

}  // namespace ZrSerialization
