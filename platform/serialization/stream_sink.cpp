#include "platform/serialization/stream_sink.h"

#include <algorithm>

#include "platform/encryption/aes_container.h"
#include "platform/serialization/stream_exceptions.h"

namespace ZrSerialization {
namespace {

constexpr size_t kFirstMemoryChunk = 4 * 1024;
constexpr size_t kLargestChunk = 1024 * 1024;  // also the file layer's largest single write
// Large memory streams go on in chunks of one large page each
// (ZrDataType::Binary maps these with large pages).
constexpr size_t kLargeMemoryChunk = 2 * 1024 * 1024;

class MemorySink final : public StreamSink {
 public:
  explicit MemorySink(std::shared_ptr<ZrBase::MemoryContract> contract) : contract_(std::move(contract)) {}
  ~MemorySink() override { GiveBack(); }

  ZrDataType::Binary NewChunk(size_t capacity) override {
    if (contract_) {
      if (!contract_->Request(capacity)) {
        ThrowCode<WriteStreamException>(E_OUTOFMEMORY, u"The memory contract '%1' refused %2 bytes for a block stream.",
                                    contract_->GetName(), uint64_t{capacity});
      }
      reserved_ += capacity;
    }
    ZrDataType::Binary chunk;
    chunk.Reserve(capacity);
    return chunk;
  }
  void Emit(ZrDataType::Binary&& chunk) override { content_.push_back(std::move(chunk)); }
  void Finish() override {}
  size_t ChunkSize(size_t emitted) const override {
    // Small streams stay small; they grow by about half their size up to
    // 1 MiB, large ones by a large page at a time.
    const size_t half = emitted / 2;
    return half >= kLargestChunk ? kLargeMemoryChunk : std::max(half, kFirstMemoryChunk);
  }
  bool HoldsContent() const override { return true; }
  BinaryCollection TakeContent() override {
    GiveBack();
    return std::move(content_);
  }

 private:
  void GiveBack() {
    if (contract_ && reserved_ > 0) contract_->GiveBack(reserved_);
    // Zeroing makes a repeated call harmless: after TakeContent the destructor returns nothing a
    // second time.
    reserved_ = 0;
  }

  std::shared_ptr<ZrBase::MemoryContract> contract_;
  uint64_t reserved_ = 0;
  BinaryCollection content_;
};

class FinishedSink final : public StreamSink {
 public:
  explicit FinishedSink(BinaryCollection content) : content_(std::move(content)) {}
  ZrDataType::Binary NewChunk(size_t) override {
    Throw<WriteStreamException>(u"The block stream is finished and takes no more items.");
  }
  void Emit(ZrDataType::Binary&&) override {}
  void Finish() override {}
  size_t ChunkSize(size_t) const override { return kLargestChunk; }
  bool HoldsContent() const override { return true; }
  BinaryCollection TakeContent() override { return std::move(content_); }

 private:
  BinaryCollection content_;
};

class FileSink : public StreamSink {
 public:
  explicit FileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file) : file_(std::move(file)) {}

  ZrDataType::Binary NewChunk(size_t capacity) override {
    // One buffer serves every chunk of the file.
    ZrDataType::Binary chunk = std::move(spare_);
    chunk.Clear();
    chunk.Reserve(capacity);
    return chunk;
  }
  void Emit(ZrDataType::Binary&& chunk) override {
    Write(chunk.GetData(), chunk.GetSize());
    spare_ = std::move(chunk);
  }
  void Finish() override {
    // A shorter rewrite of an existing file must not keep the old tail.
    file_->Truncate();
    file_->Close();
  }
  size_t ChunkSize(size_t) const override { return kLargestChunk; }
  bool TakesDirectWrites() const override { return true; }
  void WriteDirect(const uint8_t* data, size_t size) override { file_->Write(data, size); }

 protected:
  virtual void Write(uint8_t* data, size_t size) { file_->Write(data, size); }

  ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file_;
  ZrDataType::Binary spare_;
};

// Encrypts the whole content into the container as it goes: the prefix
// first, each chunk where it lies, the tag at the end.
class EncryptedFileSink final : public FileSink {
 public:
  EncryptedFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file, const ZrEncryptor::SecretKey& key,
                    const uint8_t (&magic)[4])
      : FileSink(std::move(file)), sealer_(key, magic, 0) {
    file_->Write(sealer_.Prefix(), ZrEncryptor::container::kPrefixSize);
  }
  void Finish() override {
    uint8_t tag[ZrEncryptor::kGcmTagSize];
    sealer_.Finish(tag);
    file_->Write(tag, sizeof tag);
    FileSink::Finish();
  }
  // A large payload is encrypted from the writer's memory into the sink's
  // buffer, a chunk at a time.
  void WriteDirect(const uint8_t* data, size_t size) override {
    spare_.Reserve(kLargestChunk);
    while (size > 0) {
      const size_t piece = std::min(size, kLargestChunk);
      sealer_.Update(data, spare_.GetData(), piece);
      file_->Write(spare_.GetData(), piece);
      data += piece;
      size -= piece;
    }
  }

 protected:
  // The chunk is the stream's own buffer: it is encrypted where it lies.
  void Write(uint8_t* data, size_t size) override {
    // The stream has already checksummed these bytes, so its CRC covers the content before
    // sealing.
    sealer_.Update(data, data, size);
    file_->Write(data, size);
  }

 private:
  ZrEncryptor::container::Sealer sealer_;
};

}  // namespace

std::unique_ptr<StreamSink> MakeMemorySink(std::shared_ptr<ZrBase::MemoryContract> contract) {
  return std::make_unique<MemorySink>(std::move(contract));
}

std::unique_ptr<StreamSink> MakeFinishedSink(BinaryCollection content) {
  return std::make_unique<FinishedSink>(std::move(content));
}

std::unique_ptr<StreamSink> MakeFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file) {
  return std::make_unique<FileSink>(std::move(file));
}

std::unique_ptr<StreamSink> MakeSealedFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file) {
  return std::make_unique<EncryptedFileSink>(std::move(file), ZrEncryptor::container::ProcessSealKey(),
                                             ZrEncryptor::container::kSealedMagic);
}

std::unique_ptr<StreamSink> MakeEncryptedFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                  const ZrEncryptor::SecretKey& key, const uint8_t (&magic)[4]) {
  return std::make_unique<EncryptedFileSink>(std::move(file), key, magic);
}

void StreamSink::WriteDirect(const uint8_t*, size_t) {
  Throw<SerializationException>(u"This block-stream sink takes no direct writes.");
}

}  // namespace ZrSerialization
