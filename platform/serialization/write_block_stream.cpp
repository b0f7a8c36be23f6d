#include "platform/serialization/write_block_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/serialization/partial_mask.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_format.h"
#include "platform/serialization/stream_sink.h"

static_assert(std::endian::native == std::endian::little, "block streams are written in the machine's byte order");

namespace ZrSerialization {
namespace {

// From this size on a payload bypasses the chunk on its way into a file.
constexpr size_t kDirectWrite = 256 * 1024;

}  // namespace

WriteBlockStream::WriteBlockStream(std::unique_ptr<StreamSink> sink, std::unique_ptr<PartialMask> mask,
                                   const uint8_t* header, size_t headerSize)
    : sink_(std::move(sink)), mask_(std::move(mask)), headerSize_(headerSize) {
  std::memcpy(Room(headerSize), header, headerSize);
  chunkUsed_ += headerSize;
  Process(false);
}

WriteBlockStream::WriteBlockStream(BinaryCollection finishedContent)
    : emitted_(TotalSize(finishedContent)), state_(State::kFinished) {
  sink_ = MakeFinishedSink(std::move(finishedContent));
}

WriteBlockStream::~WriteBlockStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; a stream left without its trailer is
    // refused by every reader, so nothing passes for complete.
  }
}

void WriteBlockStream::CheckOpen() const {
  if (state_ == State::kFinished) Throw<WriteStreamException>(u"The block stream is finished and takes no more items.");
  if (state_ == State::kFailed) Throw<WriteStreamException>(u"The block stream failed earlier and takes no more items.");
}

uint8_t* WriteBlockStream::Room(size_t size) {
  if (chunkCapacity_ - chunkUsed_ < size) {
    if (chunkUsed_ > 0) EmitChunk();
    chunk_ = sink_->NewChunk(std::max(size, sink_->ChunkSize(emitted_)));
    chunk_.UseWholeCapacity();
    chunkData_ = chunk_.GetData();
    chunkCapacity_ = chunk_.GetSize();
  }
  return chunkData_ + chunkUsed_;
}

void WriteBlockStream::Append(const void* data, size_t size) {
  const auto* from = static_cast<const uint8_t*>(data);
  if (size >= kDirectWrite && !mask_ && sink_->TakesDirectWrites()) {
    // A large payload goes to the file from where it lies, after the chunk
    // before it.
    if (chunkUsed_ > 0) EmitChunk();
    try {
      crc_.Update(from, size);
      sink_->WriteDirect(from, size);
    } catch (...) {
      state_ = State::kFailed;
      throw;
    }
    emitted_ += size;
    return;
  }
  while (size > 0) {
    if (chunkUsed_ == chunkCapacity_) Room(1);
    const size_t piece = std::min(size, chunkCapacity_ - chunkUsed_);
    std::memcpy(chunkData_ + chunkUsed_, from, piece);
    chunkUsed_ += piece;
    from += piece;
    size -= piece;
  }
}

void WriteBlockStream::Process(bool body) {
  const size_t pending = chunkUsed_ - chunkProcessed_;
  if (pending == 0) return;
  uint8_t* bytes = chunkData_ + chunkProcessed_;
  if (body && mask_) mask_->Apply(bytes, pending);
  crc_.Update(bytes, pending);
  chunkProcessed_ = chunkUsed_;
}

void WriteBlockStream::EmitChunk() {
  try {
    Process(true);
    chunk_.SetSize(chunkUsed_);
    sink_->Emit(std::move(chunk_));
  } catch (...) {
    state_ = State::kFailed;
    throw;
  }
  emitted_ += chunkUsed_;
  chunk_ = ZrDataType::Binary();
  chunkData_ = nullptr;
  chunkCapacity_ = chunkUsed_ = chunkProcessed_ = 0;
}

void WriteBlockStream::WriteFixedSlow(uint8_t tag, const void* value, size_t size) {
  CheckOpen();
  // Room either succeeds or has written nothing of this item.
  uint8_t* at = Room(1 + size);
  at[0] = tag;
  std::memcpy(at + 1, value, size);
  chunkUsed_ += 1 + size;
}

void WriteBlockStream::WriteLengthPrefixed(uint8_t tag, const void* data, uint64_t byteCount, uint64_t length) {
  const auto stored = static_cast<uint32_t>(length);
  if (state_ == State::kOpen && length <= format::kMaxItemLength && chunkCapacity_ - chunkUsed_ >= 5 + byteCount) {
    uint8_t* at = chunkData_ + chunkUsed_;
    at[0] = tag;
    std::memcpy(at + 1, &stored, 4);
    if (byteCount > 0) std::memcpy(at + 5, data, static_cast<size_t>(byteCount));
    chunkUsed_ += static_cast<size_t>(5 + byteCount);
    return;
  }
  CheckOpen();
  if (length > format::kMaxItemLength) {
    Throw<WriteStreamException>(u"%1 of %2 units is longer than a block-stream item can hold (4294967295).",
                                format::TagName(tag), length);
  }
  uint8_t* at = Room(5);
  at[0] = tag;
  std::memcpy(at + 1, &stored, 4);
  chunkUsed_ += 5;
  try {
    Append(data, static_cast<size_t>(byteCount));
  } catch (...) {
    // Memory refused in the middle of the payload: the item is cut.
    state_ = State::kFailed;
    throw;
  }
}


void WriteBlockStream::WriteBool(bool value) {
  const uint8_t stored = value ? 1 : 0;
  WriteFixed<1>(format::kBool, &stored);
}

void WriteBlockStream::WriteDateTime(const ZrDataType::DateTime& value) {
  const double date = value.GetOLEDate();
  WriteFixed<8>(format::kDateTime, &date);
}

void WriteBlockStream::WriteString(std::string_view text) {
  WriteLengthPrefixed(format::kNarrowText, text.data(), text.size(), text.size());
}

void WriteBlockStream::WriteWideString(std::u16string_view text) {
  WriteLengthPrefixed(format::kWideText, text.data(), uint64_t{text.size()} * 2, text.size());
}

void WriteBlockStream::WriteBinary(const void* data, size_t size) {
  WriteLengthPrefixed(format::kBuffer, data, size, size);
}

void WriteBlockStream::WriteVersion(std::string_view version) {
  WriteLengthPrefixed(format::kVersionText, version.data(), version.size(), version.size());
}

void WriteBlockStream::BeginBlock(uint16_t id) {
  WriteFixed<2>(format::kBlockBegin, &id);
  blocks_.push_back({id, GetLength()});
}

void WriteBlockStream::EndBlock() {
  CheckOpen();
  if (blocks_.empty()) Throw<SerializationException>(u"EndBlock without an open block in a write block stream.");
  const uint64_t length = GetLength() - blocks_.back().bodyStart;
  WriteFixed<8>(format::kBlockEnd, &length);
  blocks_.pop_back();
}

void WriteBlockStream::FinishContent() {
  while (!blocks_.empty()) EndBlock();
  const uint64_t bodyLength = GetLength() - headerSize_;
  uint8_t* at = Room(format::kTrailerSize);
  Process(true);
  at[0] = format::kStreamEnd;
  std::memcpy(at + 1, &bodyLength, 8);
  chunkUsed_ += 9;
  Process(false);
  const uint32_t crc = crc_.Value();
  std::memcpy(at + 9, &crc, 4);
  chunkUsed_ += 4;
  chunkProcessed_ = chunkUsed_;
  EmitChunk();
  try {
    sink_->Finish();
  } catch (...) {
    state_ = State::kFailed;
    throw;
  }
}

void WriteBlockStream::Finish() {
  if (state_ == State::kFinished) return;
  CheckOpen();
  FinishContent();
  state_ = State::kFinished;
}

BinaryCollection WriteBlockStream::TakeContentCollection() {
  Finish();
  if (!sink_->HoldsContent()) {
    Throw<SerializationException>(u"A block stream over a file has no content to hand over.");
  }
  return sink_->TakeContent();
}

ZrDataType::Binary WriteBlockStream::TakeContent() {
  BinaryCollection collection = TakeContentCollection();
  if (collection.size() == 1) return std::move(collection.front());
  ZrDataType::Binary joined;
  joined.Reserve(static_cast<size_t>(TotalSize(collection)));
  for (const auto& buffer : collection) joined.Append(buffer.GetData(), buffer.GetSize());
  return joined;
}

}  // namespace ZrSerialization
