// Where a write block stream puts its finished chunks (internal to the
// library): memory, a file, or a file sealed with the process's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CubeServer/filesystem/writeable_file.h"
#include "CubeServer/include/strong_ptr.h"
#include "platform/contract/memory_contract.h"
#include "platform/encryption/secret_key.h"
#include "platform/serialization/binary_collection.h"

namespace ZrSerialization {

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // A buffer of at least `capacity` bytes for the next chunk, its size 0.
  virtual ZrDataType::Binary NewChunk(size_t capacity) = 0;
  // Takes a finished chunk (its size is what was written).
  virtual void Emit(ZrDataType::Binary&& chunk) = 0;
  // After the last chunk.
  virtual void Finish() = 0;
  // The chunk size the stream fills before it emits.
  virtual size_t ChunkSize(size_t emitted) const = 0;
  // File sinks take a large payload from the writer's own memory, so its
  // bytes are not copied into a chunk first.
  virtual bool TakesDirectWrites() const { return false; }
  virtual void WriteDirect(const uint8_t* data, size_t size);
  // Memory sinks hold the content and hand it over after Finish.
  virtual bool HoldsContent() const { return false; }
  virtual BinaryCollection TakeContent() { return {}; }
};

// Chunks grow from a few KiB to 1 MiB and stay in memory, each reserved
// under the contract when there is one.
std::unique_ptr<StreamSink> MakeMemorySink(std::shared_ptr<ZrBase::MemoryContract> contract);
// Holds content that is already complete (an encryption's output).
std::unique_ptr<StreamSink> MakeFinishedSink(BinaryCollection content);
// Writes 1 MiB chunks at the file's position; at the end cuts the file there
// and closes it.
std::unique_ptr<StreamSink> MakeFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file);
// The same, the whole content sealed with the process's key.
std::unique_ptr<StreamSink> MakeSealedFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file);
// The same, the whole content encrypted with `key` in the container of
// aes_container.h under `magic` (key kind 0); `key` outlives the sink.
std::unique_ptr<StreamSink> MakeEncryptedFileSink(ZrBase::StrongPtr<ZrFileSystem::WriteableFile> file,
                                                  const ZrEncryptor::SecretKey& key, const uint8_t (&magic)[4]);

}  // namespace ZrSerialization
