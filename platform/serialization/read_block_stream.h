// ZrSerialization::ReadBlockStream: reads back, item by item and block by
// block, what a WriteBlockStream wrote (stream_factory.h makes them). The
// whole content is checked (header, trailer, CRC-32C) before the first item
// is read, so damage is found before anything is taken from it. A stream
// read from a file may leave large buffers' payloads there (file_payloads.h):
// the file stays open while the stream lives, and reading such a buffer reads
// it from the file and checks it against the first check.
//
//   auto stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(bytes));
//   if (stream->ReadVersion() != "1.0") ...
//   if (stream->ReadBlockHeader() != 1000) ...
//   ZrSerialization::AutoReadBlockStreamCloser closer(*stream);
//   int32_t value = stream->ReadInt32();
//   if (stream->HasMoreData()) ...         // an optional tail
//
// Every read throws ReadStreamException when the next item is not of the kind
// asked for, the block or stream has ended, or the bytes are damaged; a failed
// read leaves the position where it was. Lengths and counts in the bytes are
// never trusted beyond what remains, so no read allocates more than the
// stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/contract/memory_contract.h"
#include "platform/datatype/date_time.h"
#include "platform/serialization/binary_collection.h"
#include "platform/serialization/file_payloads.h"
#include "platform/serialization/stream_format.h"

namespace ZrSerialization {

class ReadBlockStream {
 public:
  // Takes the content over; ReadStreamException when it is not a whole,
  // undamaged block stream. A partly encrypted stream is unmasked here. With
  // a contract the stream's size stays reserved under it while the stream
  // lives (refused: ReadStreamException with E_OUTOFMEMORY).
  explicit ReadBlockStream(BinaryCollection content, std::shared_ptr<ZrBase::MemoryContract> contract = nullptr);
  // A stream file that has been read and checked whole: `checksum` is
  // compared with the trailer's instead of checksumming the kept bytes.
  explicit ReadBlockStream(FileContent content);
  ReadBlockStream(const ReadBlockStream&) = delete;
  ReadBlockStream& operator=(const ReadBlockStream&) = delete;
  ~ReadBlockStream();

  int8_t ReadInt8() { return ReadFixed<int8_t>(format::kInt8); }
  uint8_t ReadUInt8() { return ReadFixed<uint8_t>(format::kUInt8); }
  int16_t ReadInt16() { return ReadFixed<int16_t>(format::kInt16); }
  uint16_t ReadUInt16() { return ReadFixed<uint16_t>(format::kUInt16); }
  int32_t ReadInt32() { return ReadFixed<int32_t>(format::kInt32); }
  uint32_t ReadUInt32() { return ReadFixed<uint32_t>(format::kUInt32); }
  int64_t ReadInt64() { return ReadFixed<int64_t>(format::kInt64); }
  uint64_t ReadUInt64() { return ReadFixed<uint64_t>(format::kUInt64); }
  bool ReadBool();
  double ReadDouble() { return ReadFixed<double>(format::kDouble); }
  ZrDataType::DateTime ReadDateTime();
  GUID ReadGUID() { return ReadFixed<GUID>(format::kGuid); }
  std::string ReadString();
  std::u16string ReadWideString();
  // The next wide text into the `length` units of storage that `make(length)`
  // gives (a char16_t*, the caller's), once the length is checked: the text
  // is copied once, straight into its holder; on failure the position is kept.
  template <class Make>
  void ReadWideStringWith(Make&& make) {
    ReadTextWith<char16_t>(format::kWideText, make);
  }
  // The same texts into the caller's string, reusing its capacity (a reader
  // of many texts in a loop allocates once); on failure `text` is kept.
  void ReadStringInto(std::string& text) { ReadTextInto(format::kNarrowText, text); }
  void ReadWideStringInto(std::u16string& text) { ReadTextInto(format::kWideText, text); }
  ZrDataType::Binary ReadBinary();
  // Reads the buffer that is the next item into `data`, which holds `size`
  // bytes: ReadStreamException with E_INVALIDARG (the position kept) when
  // the buffer has another size.
  void ReadBinaryInto(void* data, size_t size);
  std::string ReadVersion();
  // The size of the buffer that is the next item, without reading it.
  size_t PeekBinarySize();

  // Reads a block header and enters the block; gives its id.
  uint16_t ReadBlockHeader();
  // Whether the block being read (or, outside every block, the stream) has
  // another item.
  bool HasMoreData() const;
  // Skips what is left of the block being read, nested blocks included, and
  // leaves it. SerializationException when no block is being read.
  void EndBlock();
  size_t GetBlockDepth() const { return blocks_.size(); }
  // Back to the first item, outside every block.
  void Rewind();

  // Bytes of the serialized stream.
  uint64_t GetTotalLength() const { return total_; }
  // The serialized stream as buffers; ConvertBinaryCollection2ReadBlockStream
  // over a copy reads the same items. Payloads still in the file are read
  // into memory first (checked as a read of them is).
  const BinaryCollection& GetContentCollection();
  // Hands the buffers over (payloads read into memory first); the stream is
  // empty afterwards and every read throws.
  BinaryCollection TakeContentCollection();

 private:
  struct OpenBlock {
    uint16_t id;
    uint64_t bodyStart;
  };
  // Where the next read starts: `cursor` in buffer `chunk`, which begins at
  // stream offset `chunkOffset`. `end` is the end of what may be read in that
  // buffer (its end, or the end of the readable bytes when they end in it).
  // Past the last buffer every pointer is null and `chunkOffset` is the
  // stream's length. In a payload left in the file every pointer is null,
  // `chunk` is the buffer after the payload and `chunkOffset` the offset.
  struct Position {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* begin = nullptr;
    size_t chunk = 0;
    uint64_t chunkOffset = 0;
    uint64_t Offset() const { return chunkOffset + static_cast<uint64_t>(cursor - begin); }
  };

  // `checksum`: the file's, found when it was read; null: computed here.
  void Validate(const uint32_t* checksum);
  void Unmask(const uint8_t* header);
  void Seek(uint64_t offset);
  void CopyOut(void* to, size_t size);
  void Skip(uint64_t size);
  // 0 (no tag) in a payload left in the file: items never start there.
  uint8_t PeekTag() const { return at_.cursor != nullptr ? *at_.cursor : 0; }
  // The payload left in the file right before kept buffer `buffer`, if any.
  const FilePayload* PayloadBefore(size_t buffer) const;
  // Reads the payload the position stands at (at most `size` bytes are
  // asked for; the whole payload is read) and gives its size.
  size_t ReadPayload(uint8_t* to, size_t size);
  // Reads `payload` from the file into `to`, checked against the first check.
  void ReadChecked(const FilePayload& payload, uint8_t* to) const;
  void ReadPayloadsIntoMemory();
  uint64_t Remaining() const { return bodyEnd_ - at_.Offset(); }
  // Checks that the next item is `tag` with `size` bytes after the tag and
  // moves past the tag.
  void Expect(uint8_t tag, size_t size);
  // Most items lie whole in one buffer; this path is inlined into the
  // readers of fixed-size items. One comparison bounds the item by the
  // buffer and by the readable bytes; the cursor stays short of `end`, so
  // it always stands on a byte of the buffer.
  template <class T>
  T ReadFixed(uint8_t tag) {
    T value;
    const uint8_t* bytes = at_.cursor;
    if (at_.end - bytes > static_cast<std::ptrdiff_t>(1 + sizeof(T)) && bytes[0] == tag) [[likely]] {
      std::memcpy(&value, bytes + 1, sizeof(T));
      at_.cursor = bytes + 1 + sizeof(T);
      return value;
    }
    ReadFixedSlow(tag, &value, sizeof(T));
    return value;
  }
  void ReadFixedSlow(uint8_t tag, void* value, size_t size);
  // Reads the length of a length-prefixed item of `unitSize` bytes per unit
  // and checks it against what remains.
  size_t ExpectLength(uint8_t tag, size_t unitSize);
  // The next text of `tag` into the storage for `length` units of `Unit`
  // that `make(length)` gives; when the text is not there or make throws,
  // the position is kept.
  template <class Unit, class Make>
  void ReadTextWith(uint8_t tag, Make& make) {
    constexpr size_t kUnit = sizeof(Unit);
    const uint8_t* bytes = at_.cursor;
    if (at_.end - bytes > 5 && bytes[0] == tag) [[likely]] {
      uint32_t length = 0;
      std::memcpy(&length, bytes + 1, 4);
      const uint64_t size = uint64_t{length} * kUnit;
      if (size < static_cast<uint64_t>(at_.end - bytes) - 5) {
        Unit* units = make(static_cast<size_t>(length));
        if (size > 0) std::memcpy(units, bytes + 5, static_cast<size_t>(size));
        at_.cursor = bytes + 5 + size;
        return;
      }
    }
    const Position start = at_;
    const size_t length = ExpectLength(tag, kUnit);
    Unit* units = nullptr;
    try {
      units = make(length);
    } catch (...) {
      at_ = start;
      throw;
    }
    CopyOut(units, length * kUnit);
  }
  template <class Text>
  void ReadTextInto(uint8_t tag, Text& text) {
    auto resize = [&text](size_t length) {
      text.resize(length);
      return text.data();
    };
    ReadTextWith<typename Text::value_type>(tag, resize);
  }
  [[noreturn]] void Damaged(const char16_t* what, uint64_t offset) const;

  BinaryCollection content_;
  std::vector<FilePayload> payloads_;  // in order; their bytes are not in content_
  std::unique_ptr<PayloadFile> payloadFile_;
  std::unique_ptr<ZrBase::MemoryRequest> reservation_;
  uint64_t total_ = 0;
  uint64_t bodyStart_ = 0;
  uint64_t bodyEnd_ = 0;
  uint64_t readEnd_ = 0;  // reads stop here: the stream's end, then (once checked) its body's
  Position at_;
  std::vector<OpenBlock> blocks_;
};

// Ends the block being read when it goes, unless the reader ended it already.
// Make it right after ReadBlockHeader.
class AutoReadBlockStreamCloser {
 public:
  explicit AutoReadBlockStreamCloser(ReadBlockStream& stream) : stream_(stream), depth_(stream.GetBlockDepth()) {}
  AutoReadBlockStreamCloser(const AutoReadBlockStreamCloser&) = delete;
  AutoReadBlockStreamCloser& operator=(const AutoReadBlockStreamCloser&) = delete;
  ~AutoReadBlockStreamCloser();

 private:
  ReadBlockStream& stream_;
  size_t depth_;
};

}  // namespace ZrSerialization
