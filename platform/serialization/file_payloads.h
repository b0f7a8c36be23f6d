// Large buffers of a block stream read from a file, left in the file until
// they are read (stream_file_windows.h). The whole file is checked when the
// stream is made; a payload read later is checked again against what that
// check saw, so bytes changed in the file in between fail the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/datatype/large_pages.h"
#include "platform/serialization/binary_collection.h"
#include "platform/serialization/crc32c.h"

namespace ZrSerialization {

// Bytes read from the file per call: one large page, so that the buffers
// they are read into come from the large-page cache.
constexpr size_t kFileWindow = ZrDataType::large_pages::kPageSize;

// The file a stream was read from.
class PayloadFile {
 public:
  virtual ~PayloadFile() = default;
  // Exactly `size` bytes from `offset` into `to`; throws ReadStreamException
  // when the file cannot be read or ends first.
  virtual void ReadAt(uint64_t offset, void* to, size_t size) = 0;
  virtual const std::u16string& Name() const = 0;
};

// One buffer's payload left in the file: `size` bytes at stream offset
// `offset`, which lie right before kept buffer `beforeBuffer`.
struct FilePayload {
  uint64_t offset = 0;
  uint64_t size = 0;
  size_t beforeBuffer = 0;
  Crc32c before;         // the stream's checksum of every byte before the payload
  uint32_t through = 0;  // and of every byte up to its end
};

// A stream file as its check left it: every byte but the payloads, in order.
struct FileContent {
  BinaryCollection kept;
  std::vector<FilePayload> payloads;
  std::unique_ptr<PayloadFile> file;
  uint32_t checksum = 0;  // CRC-32C of every byte before the trailer's checksum
};

}  // namespace ZrSerialization
