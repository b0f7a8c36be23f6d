/*
 * Builds block streams by pairing a header with a sink for writing, and by turning stored bytes
 * into a ReadBlockStream for reading. Each writer function checks its arguments, picks a sink
 * (file, memory, sealed file or encrypted file) and passes it to MakePlain or MakeMasked, so
 * encryption of a whole file is the sink's work and masking the stream's. On the read side a file
 * goes either to ReadStreamFileInWindows or, read whole, through OpenStoredStream, which removes a
 * seal if there is one. Both ways end in a ReadBlockStream constructor. No state is kept between
 * calls.
 */
#include "platform/serialization/stream_factory.h"

#include <algorithm>
#include <cstring>

#include "platform/encryption/aes_container.h"
#include "platform/serialization/partial_mask.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_format.h"
#include "platform/serialization/stored_stream.h"
#include "platform/serialization/stream_file_windows.h"
#include "platform/serialization/stream_sink.h"

namespace ZrSerialization {
namespace {

// Callers run this before they make a sink, so an unknown format, such as 2, throws before
// anything is written.
void CheckFormat(int32_t format) {
  if (format != kStreamFormat) Throw<SerializationException>(u"Block-stream format %1 is not known.", format);
}

void CheckFile(const void* file) {
  if (file == nullptr) Throw<SerializationException>(u"A block stream needs a file, and none was given.");
}

std::unique_ptr<WriteBlockStream> MakePlain(std::unique_ptr<StreamSink> sink) {
  // Zeroed first, because bytes not set below must be 0: OpensPlainStream refuses a header whose
  // byte 7 is not 0.
  uint8_t header[format::kPlainHeaderSize] = {};
  std::memcpy(header, format::kMagic, 4);
  std::memcpy(header + 4, &format::kVersion, 2);
  header[6] = format::kModePlain;
  // The null mask leaves the body as it is; compare MakeMasked.
  return std::make_unique<WriteBlockStream>(std::move(sink), nullptr, header, sizeof header);
}

std::unique_ptr<WriteBlockStream> MakeMasked(std::unique_ptr<StreamSink> sink, ZrEncryptor::EncryptionVersion keyType,
                                             std::string_view key) {
  uint8_t header[format::kMaskedHeaderSize] = {};
  std::memcpy(header, format::kMagic, 4);
  std::memcpy(header + 4, &format::kVersion, 2);
  header[6] = format::kModeMasked;
  // The nonce and then the mask key follow the plain header's bytes. Both pointers point into
  // `header`, so MakeHeaderFields fills the header itself, and it must run before the PartialMask
  // is built from the same two fields.
  uint8_t* nonce = header + format::kPlainHeaderSize;
  uint8_t* maskKey = nonce + format::kNonceSize;
  PartialMask::MakeHeaderFields(keyType, key, nonce, maskKey);
  auto mask = std::make_unique<PartialMask>(nonce, maskKey);
  return std::make_unique<WriteBlockStream>(std::move(sink), std::move(mask), header, sizeof header);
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
  // What is sealed is an ordinary plain stream, so once OpenStoredStream has removed the seal the
  // usual reader takes it.
  return MakePlain(MakeSealedFileSink(std::move(file)));
}

std::unique_ptr<WriteBlockStream> CreateContainerWriteBlockStream(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                                  const ZrEncryptor::SecretKey& key,
                                                                  const uint8_t (&magic)[4]) {
  CheckFile(file.Get());
  // OpenStoredStream decrypts only content under kSealedMagic, and with the process's key, so a
  // file written here with another magic and key has to be decrypted before it is read as a
  // stream.
  return MakePlain(MakeEncryptedFileSink(std::move(file), key, magic));
}

std::unique_ptr<ReadBlockStream> GetReadBlockStreamFromFile(ZrBase::StrongPtr<ZrFileSystem::ReadableFile> file) {
  CheckFile(file.Get());
  // A negative size counts as 0; such a file then fails in OpenStoredStream as empty, with its
  // name in the text.
  const auto size = static_cast<uint64_t>(std::max<int64_t>(file->GetSize(), 0));
  file->SetPosition(0);
  // Only a plain stream can be read in windows. A larger file of another kind is read whole, since
  // its content must be unsealed or unmasked first.
  if (size > kFileWindows.window) {
    uint8_t header[format::kPlainHeaderSize];
    file->Read(header, sizeof header);
    if (OpensPlainStream(header, sizeof header)) return ReadStreamFileInWindows(std::move(file), size);
    // The look at the header moved the position; without this the whole read would begin after the
    // header.
    file->SetPosition(0);
  }
  // A file that fills a good part of a window is read into a whole one: it
  // comes from the large-page cache, without faulting in fresh pages.
  const bool filling = size >= kFileWindow / 2 && size <= kFileWindow;
  // A file of three quarters of a window gets a full window here, and Shorten then takes the spare
  // quarter off, so the read below asks for exactly `size` bytes. Outside that range the buffer
  // has the file's size and Shorten removes 0.
  auto bytes = ZrDataType::Binary::Uninitialized(filling ? kFileWindow : static_cast<size_t>(size));
  bytes.Shorten(bytes.GetSize() - static_cast<size_t>(size));
  file->Read(bytes.GetData(), bytes.GetSize());
  // Taken before the file is let go, because the failure texts still need it.
  const std::u16string name = file->GetName();
  file.Reset();
  return OpenStoredStream(std::move(bytes), name);
}

std::unique_ptr<ReadBlockStream> OpenStoredStream(ZrDataType::Binary&& stored, std::u16string_view name) {
  namespace box = ZrEncryptor::container;
  ZrDataType::Binary bytes = std::move(stored);
  // Caught here because the text can name the file, which the stream's own checks do not know.
  if (bytes.GetSize() == 0) Throw<ReadStreamException>(u"The block stream in '%1' is empty (0 bytes).", name);
  if (box::HasMagic(bytes.GetData(), bytes.GetSize(), box::kSealedMagic)) {
    // Sealed by this process: opened with the process's key, checked whole.
    uint8_t* data = bytes.GetData();
    if (!box::Opener::IsKnownHeader(data)) {
      Throw<ReadStreamException>(u"The sealed temporary file '%1' has a header this library does not know.", name);
    }
    const size_t contentSize = bytes.GetSize() - box::kOverhead;
    uint8_t* content = data + box::kPrefixSize;
    box::Opener opener(box::ProcessSealKey(), data);
    // Decrypts in place. The bytes count as content only once Finish has accepted the tag stored
    // right behind them; on failure the exception drops the buffer and no stream is made from it.
    opener.Update(content, content, contentSize);
    if (!opener.Finish(content + contentSize)) {
      Throw<ReadStreamException>(
          u"The sealed temporary file '%1' fails authentication: it is damaged or was sealed by another process.",
          name);
    }
    // Moves the content over the container's prefix so the stream's header stands at the buffer's
    // start. Source and target may overlap, hence memmove; SetSize then cuts off the leftover end.
    std::memmove(data, content, contentSize);
    bytes.SetSize(contentSize);
  }
  // Unsealed content passes the same header, trailer and checksum checks as bytes that were never
  // sealed.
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
  // The write stream gives its buffers up to the reader and is itself destroyed when this function
  // is done, so nothing can be written to it afterwards.
  return std::make_unique<ReadBlockStream>(stream->TakeContentCollection(), std::move(contract));
}

}  // namespace ZrSerialization
