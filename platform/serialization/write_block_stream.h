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

  void WriteInt8(int8_t value) { WriteFixed(format::kInt8, value); }
  void WriteUInt8(uint8_t value) { WriteFixed(format::kUInt8, value); }
  void WriteInt16(int16_t value) { WriteFixed(format::kInt16, value); }
  void WriteUInt16(uint16_t value) { WriteFixed(format::kUInt16, value); }
  void WriteInt32(int32_t value) { WriteFixed(format::kInt32, value); }
  void WriteUInt32(uint32_t value) { WriteFixed(format::kUInt32, value); }
  void WriteInt64(int64_t value) { WriteFixed(format::kInt64, value); }
  void WriteUInt64(uint64_t value) { WriteFixed(format::kUInt64, value); }
  void WriteBool(bool value) { WriteFixed(format::kBool, static_cast<uint8_t>(value ? 1 : 0)); }
  void WriteDouble(double value) { WriteFixed(format::kDouble, value); }
  // Kept as its OLE date, bit for bit.
  void WriteDateTime(const ZrDataType::DateTime& value) { WriteFixed(format::kDateTime, value.GetOLEDate()); }
  void WriteGUID(const GUID& value) { WriteFixed(format::kGuid, value); }
  // Narrow text: bytes as given (at most 4 GiB - 1).
  void WriteString(std::string_view text) {
    WriteLengthPrefixed(format::kNarrowText, text.data(), text.size(), text.size());
  }
  // UTF-16 units as given, surrogate pairs included.
  void WriteWideString(std::u16string_view text) {
    WriteLengthPrefixed(format::kWideText, text.data(), uint64_t{text.size()} * 2, text.size());
  }
  void WriteBinary(const void* data, size_t size) { WriteLengthPrefixed(format::kBuffer, data, size, size); }
  void WriteBinary(const ZrDataType::Binary& buffer) { WriteBinary(buffer.GetData(), buffer.GetSize()); }
  // The stream's version text ("1.0"), an item kind of its own.
  void WriteVersion(std::string_view version);

  void BeginBlock(uint16_t id);
  // SerializationException when no block is open.
  void EndBlock();
  size_t GetBlockDepth() const { return blocks_.size(); }

  // Bytes of the stream so far (header included; the trailer once finished).
  uint64_t GetLength() const { return emitted_ + static_cast<uint64_t>(cursor_ - chunkBegin_); }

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
  // Room for `size` more bytes at the cursor, in the current chunk or a new
  // one (the current one is emitted first).
  uint8_t* Room(size_t size);
  void Append(const void* data, size_t size);
  // Masks and checksums the bytes written since the last call, then sets
  // where the inline writers stop next.
  void Checkpoint();
  void SetState(State state);
  // Most items fit before the limit; this path is inlined into the writers
  // of fixed-size items. The limit is at most a checksum step past the bytes
  // checksummed, so the checksum reads them while they are still in the
  // cache; it equals the cursor when the stream takes no items.
  // The value is taken by value, and only a copy of it goes to the slow
  // path, so that the compiler may keep it in registers: the stores into the
  // chunk could otherwise alias it.
  template <class T>
  void WriteFixed(uint8_t tag, T value) {
    if (limit_ - cursor_ > static_cast<std::ptrdiff_t>(sizeof(T))) [[likely]] {
      uint8_t* at = cursor_;
      std::memcpy(at + 1, &value, sizeof(T));
      at[0] = tag;
      cursor_ = at + 1 + sizeof(T);
      return;
    }
    const T copy = value;
    WriteFixedSlow(tag, &copy, sizeof(T));
  }
  void WriteFixedSlow(uint8_t tag, const void* value, size_t size);
  void WriteLengthPrefixed(uint8_t tag, const void* data, uint64_t byteCount, uint64_t length) {
    if (byteCount < kChecksumStep && limit_ - cursor_ >= static_cast<std::ptrdiff_t>(5 + byteCount)) [[likely]] {
      const auto stored = static_cast<uint32_t>(length);
      uint8_t* at = cursor_;
      at[0] = tag;
      std::memcpy(at + 1, &stored, 4);
      CopySmall(at + 5, static_cast<const uint8_t*>(data), static_cast<size_t>(byteCount));
      cursor_ = at + 5 + byteCount;
      return;
    }
    WriteLengthPrefixedSlow(tag, data, byteCount, length);
  }
  // Copies the short texts most items hold with a few moves instead of a
  // library call. (The bounds warning is silenced: for a short source array
  // the compiler flags the branches for longer sizes that it cannot rule
  // out.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
  static void CopySmall(uint8_t* to, const uint8_t* from, size_t size) {
    if (size <= 16) {
      if (size >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
      } else if (size >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
      } else {
        for (size_t i = 0; i < size; ++i) to[i] = from[i];
      }
    } else if (size <= 32) {
      uint8_t head[16], tail[16];
      std::memcpy(head, from, 16);
      std::memcpy(tail, from + size - 16, 16);
      std::memcpy(to, head, 16);
      std::memcpy(to + size - 16, tail, 16);
    } else {
      std::memcpy(to, from, size);
    }
  }
#pragma GCC diagnostic pop
  void WriteLengthPrefixedSlow(uint8_t tag, const void* data, uint64_t byteCount, uint64_t length);
  // Masks and checksums the bytes from `processed_` to the cursor.
  void Process(bool body);
  void EmitChunk();
  void FinishContent();

  // How far the cursor runs ahead of the checksum.
  static constexpr size_t kChecksumStep = 128 * 1024;

  std::unique_ptr<StreamSink> sink_;
  std::unique_ptr<PartialMask> mask_;
  ZrDataType::Binary chunk_;
  uint8_t* chunkBegin_ = nullptr;
  uint8_t* chunkEnd_ = nullptr;
  uint8_t* processed_ = nullptr;  // the bytes before it are masked and checksummed
  uint8_t* cursor_ = nullptr;     // where the next item goes
  uint8_t* limit_ = nullptr;      // where the inline writers stop
  uint64_t emitted_ = 0;  // bytes of the chunks before the current one
  uint64_t headerSize_ = 0;
  Crc32c crc_;
  std::vector<OpenBlock> blocks_;
  State state_ = State::kOpen;
};

}  // namespace ZrSerialization
