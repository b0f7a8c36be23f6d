// ZrSerialization::WriteBlockStream: writes typed items and nested blocks
// into memory or a file (stream_factory.h makes them). Every write throws
// WriteStreamException (or, for a file, the file's ZrBase::Message).
//
//   auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr, 1);
//   stream->WriteVersion("1.0");
//   stream->BeginBlock(1000);
//   stream->WriteInt32(7);
//   stream->WriteWideString(u"name");
//   stream->EndBlock();
//   ZrDataType::Binary bytes = stream->TakeContent();
//
// Deleting the stream finishes it (blocks still open are ended), and for a
// file cuts the file to the written length and closes it. Call Finish first
// to learn whether that worked. A write that fails once some of its bytes
// are in the stream (a file error, memory refused in the middle of a large
// buffer) leaves the stream failed: it takes no more items and its content
// is never handed out or finished as if it were whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/datatype/date_time.h"
#include "platform/serialization/binary_collection.h"
#include "platform/serialization/crc32c.h"
#include "platform/serialization/stream_format.h"

namespace ZrSerialization {

class StreamSink;
class PartialMask;

class WriteBlockStream {
 public:
  // For the creation functions: writes the header into a new stream. With a
  // mask the body is partly encrypted (stream_format.h).
  WriteBlockStream(std::unique_ptr<StreamSink> sink, std::unique_ptr<PartialMask> mask,
                   const uint8_t* header, size_t headerSize);
  // A stream whose content is complete already (no more items).
  explicit WriteBlockStream(BinaryCollection finishedContent);
  WriteBlockStream(const WriteBlockStream&) = delete;
  WriteBlockStream& operator=(const WriteBlockStream&) = delete;
  ~WriteBlockStream();

  void WriteInt8(int8_t value) { WriteFixed<1>(format::kInt8, &value); }
  void WriteUInt8(uint8_t value) { WriteFixed<1>(format::kUInt8, &value); }
  void WriteInt16(int16_t value) { WriteFixed<2>(format::kInt16, &value); }
  void WriteUInt16(uint16_t value) { WriteFixed<2>(format::kUInt16, &value); }
  void WriteInt32(int32_t value) { WriteFixed<4>(format::kInt32, &value); }
  void WriteUInt32(uint32_t value) { WriteFixed<4>(format::kUInt32, &value); }
  void WriteInt64(int64_t value) { WriteFixed<8>(format::kInt64, &value); }
  void WriteUInt64(uint64_t value) { WriteFixed<8>(format::kUInt64, &value); }
  void WriteBool(bool value);
  void WriteDouble(double value) { WriteFixed<8>(format::kDouble, &value); }
  // Kept as its OLE date, bit for bit.
  void WriteDateTime(const ZrDataType::DateTime& value);
  void WriteGUID(const GUID& value) { WriteFixed<16>(format::kGuid, &value); }
  // Narrow text: bytes as given (at most 4 GiB - 1).
  void WriteString(std::string_view text);
  // UTF-16 units as given, surrogate pairs included.
  void WriteWideString(std::u16string_view text);
  void WriteBinary(const void* data, size_t size);
  void WriteBinary(const ZrDataType::Binary& buffer) { WriteBinary(buffer.GetData(), buffer.GetSize()); }
  // The stream's version text ("1.0"), an item kind of its own.
  void WriteVersion(std::string_view version);

  void BeginBlock(uint16_t id);
  // SerializationException when no block is open.
  void EndBlock();
  size_t GetBlockDepth() const { return blocks_.size(); }

  // Bytes of the stream so far (header included; the trailer once finished).
  uint64_t GetLength() const { return emitted_ + chunkUsed_; }

  // Ends open blocks and writes the trailer; for a file, cuts it to the
  // written length and closes it. A second call does nothing.
  void Finish();
  bool IsFinished() const { return state_ == State::kFinished; }

  // Memory streams: finishes the stream and hands its content over; the
  // stream is empty afterwards. SerializationException for a file stream.
  ZrDataType::Binary TakeContent();
  BinaryCollection TakeContentCollection();

 private:
  enum class State { kOpen, kFinished, kFailed };

  struct OpenBlock {
    uint16_t id;
    uint64_t bodyStart;  // stream offset just after the block header
  };

  void CheckOpen() const;
  // Room for `size` more bytes in the current chunk (emits it when full).
  uint8_t* Room(size_t size);
  void Append(const void* data, size_t size);
  // Most items fit in the chunk being filled; this path is inlined into the
  // writers of fixed-size items.
  template <size_t kSize>
  void WriteFixed(uint8_t tag, const void* value) {
    if (state_ == State::kOpen && chunkCapacity_ - chunkUsed_ > kSize) [[likely]] {
      uint8_t* at = chunkData_ + chunkUsed_;
      at[0] = tag;
      std::memcpy(at + 1, value, kSize);
      chunkUsed_ += 1 + kSize;
      return;
    }
    WriteFixedSlow(tag, value, kSize);
  }
  void WriteFixedSlow(uint8_t tag, const void* value, size_t size);
  void WriteLengthPrefixed(uint8_t tag, const void* data, uint64_t byteCount, uint64_t length);
  // Masks and checksums the bytes of the chunk not yet processed.
  void Process(bool body);
  void EmitChunk();
  void FinishContent();

  std::unique_ptr<StreamSink> sink_;
  std::unique_ptr<PartialMask> mask_;
  ZrDataType::Binary chunk_;
  uint8_t* chunkData_ = nullptr;
  size_t chunkCapacity_ = 0;
  size_t chunkUsed_ = 0;
  size_t chunkProcessed_ = 0;
  uint64_t emitted_ = 0;  // bytes of the chunks before the current one
  uint64_t headerSize_ = 0;
  Crc32c crc_;
  std::vector<OpenBlock> blocks_;
  State state_ = State::kOpen;
};

}  // namespace ZrSerialization
