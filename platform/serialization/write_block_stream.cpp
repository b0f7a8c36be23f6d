/*
 * Collects tagged items in a chunk buffer and hands finished chunks to a sink, keeping a running
 * checksum. A write that does not fit below the inline writers' limit takes a slow path: Room
 * finds space, the bytes go in at the cursor, and Checkpoint lets the checksum catch up and moves
 * the limit on. Within a chunk, chunkBegin_ <= processed_ <= cursor_ <= chunkEnd_ holds. Finish
 * closes open blocks and appends the trailer before any content is handed over.
 */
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
  cursor_ += headerSize;
  // The header is checksummed but left unmasked; a later Process(true) starts after it.
  Process(false);
  Checkpoint();
}

// The size is summed before the content is moved into the sink. The chunk pointers stay null, so
// each write falls to a slow path, where CheckOpen throws.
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

void WriteBlockStream::SetState(State state) {
  state_ = state;
  // The inline writers take nothing more; the slow paths report why.
  limit_ = cursor_;
}

// Does not move the cursor; the caller advances it after storing. If NewChunk throws, the old
// chunk is already emitted and counted, so the stream stays open and whole.
uint8_t* WriteBlockStream::Room(size_t size) {
  if (static_cast<size_t>(chunkEnd_ - cursor_) < size) {
    if (cursor_ != chunkBegin_) EmitChunk();
    chunk_ = sink_->NewChunk(std::max(size, sink_->ChunkSize(emitted_)));
    chunk_.UseWholeCapacity();
    chunkBegin_ = processed_ = cursor_ = limit_ = chunk_.GetData();
    chunkEnd_ = chunkBegin_ + chunk_.GetSize();
  }
  return cursor_;
}

void WriteBlockStream::Checkpoint() {
  if (static_cast<size_t>(cursor_ - processed_) >= kChecksumStep) Process(true);
  // With 1 MiB free the limit lies 128 KiB past processed_; with 100 KiB left it is the chunk's
  // end.
  limit_ = static_cast<size_t>(chunkEnd_ - processed_) > kChecksumStep ? processed_ + kChecksumStep : chunkEnd_;
}

void WriteBlockStream::Append(const void* data, size_t size) {
  const auto* from = static_cast<const uint8_t*>(data);
  if (size >= kDirectWrite && !mask_ && sink_->TakesDirectWrites()) {
    // A large payload goes to the file from where it lies, after the chunk
    // before it.
    if (cursor_ != chunkBegin_) EmitChunk();
    try {
      // EmitChunk has already checksummed the earlier bytes, so the CRC still runs in stream
      // order. A masked stream never gets here, because its mask is applied inside the chunk.
      crc_.Update(from, size);
      sink_->WriteDirect(from, size);
    } catch (...) {
      SetState(State::kFailed);
      throw;
    }
    emitted_ += size;
    return;
  }
  while (size > 0) {
    // Asking for one byte lets a payload fill the chunk to its end and run on into the next.
    if (cursor_ == chunkEnd_) Room(1);
    // A checksum step at a time, checksummed while it is in the cache.
    const size_t piece = std::min({size, static_cast<size_t>(chunkEnd_ - cursor_), kChecksumStep});
    std::memcpy(cursor_, from, piece);
    cursor_ += piece;
    from += piece;
    size -= piece;
    Checkpoint();
  }
}

void WriteBlockStream::Process(bool body) {
  const size_t pending = static_cast<size_t>(cursor_ - processed_);
  if (pending == 0) return;
  // Masking comes first, so the CRC covers the bytes as they are stored.
  if (body && mask_) mask_->Apply(processed_, pending);
  crc_.Update(processed_, pending);
  processed_ = cursor_;
}

void WriteBlockStream::EmitChunk() {
  const size_t used = static_cast<size_t>(cursor_ - chunkBegin_);
  try {
    Process(true);
    chunk_.SetSize(used);
    sink_->Emit(std::move(chunk_));
  } catch (...) {
    SetState(State::kFailed);
    throw;
  }
  emitted_ += used;
  chunk_ = ZrDataType::Binary();
  // With null pointers GetLength is just emitted_, and the next Room call sees no space and gets a
  // new chunk.
  chunkBegin_ = chunkEnd_ = processed_ = cursor_ = limit_ = nullptr;
}

void WriteBlockStream::WriteFixedSlow(uint8_t tag, const void* value, size_t size) {
  CheckOpen();
  // Room either succeeds or has written nothing of this item.
  uint8_t* at = Room(1 + size);
  at[0] = tag;
  std::memcpy(at + 1, value, size);
  cursor_ += 1 + size;
  Checkpoint();
}

// `length` counts units and `byteCount` bytes: three UTF-16 units store 3 and append 6 bytes. The
// length check precedes any output, so an oversized item leaves the stream open.
void WriteBlockStream::WriteLengthPrefixedSlow(uint8_t tag, const void* data, uint64_t byteCount, uint64_t length) {
  CheckOpen();
  if (length > format::kMaxItemLength) {
    Throw<WriteStreamException>(u"%1 of %2 units is longer than a block-stream item can hold (4294967295).",
                                format::TagName(tag), length);
  }
  const auto stored = static_cast<uint32_t>(length);
  uint8_t* at = Room(5);
  at[0] = tag;
  std::memcpy(at + 1, &stored, 4);
  cursor_ += 5;
  try {
    Append(data, static_cast<size_t>(byteCount));
  } catch (...) {
    // Memory refused in the middle of the payload: the item is cut.
    SetState(State::kFailed);
    throw;
  }
  // An empty payload or a direct write skips the Checkpoint in Append's loop, so the limit is set
  // here.
  Checkpoint();
}

void WriteBlockStream::WriteVersion(std::string_view version) {
  WriteLengthPrefixed(format::kVersionText, version.data(), version.size(), version.size());
}

void WriteBlockStream::BeginBlock(uint16_t id) {
  WriteFixed(format::kBlockBegin, id);
  // Taken after the tag and id are written, so the body starts behind them.
  blocks_.push_back({id, GetLength()});
}

void WriteBlockStream::EndBlock() {
  CheckOpen();
  if (blocks_.empty()) Throw<SerializationException>(u"EndBlock without an open block in a write block stream.");
  // Measured before the end tag: a block holding one Int32 gets length 5. A nested block counts
  // with its 3-byte start and 9-byte end.
  const uint64_t length = GetLength() - blocks_.back().bodyStart;
  WriteFixed(format::kBlockEnd, length);
  blocks_.pop_back();
}

void WriteBlockStream::FinishContent() {
  while (!blocks_.empty()) EndBlock();
  const uint64_t bodyLength = GetLength() - headerSize_;
  uint8_t* at = Room(format::kTrailerSize);
  // Masks and checksums the last of the body now, so that the trailer stays unmasked.
  Process(true);
  at[0] = format::kStreamEnd;
  std::memcpy(at + 1, &bodyLength, 8);
  cursor_ += 9;
  Process(false);
  const uint32_t crc = crc_.Value();
  std::memcpy(at + 9, &crc, 4);
  cursor_ += 4;
  // The CRC does not cover itself. Marking it processed also keeps EmitChunk from masking it.
  processed_ = cursor_;
  EmitChunk();
  try {
    sink_->Finish();
  } catch (...) {
    // The trailer is already out, so a failed state stops a later Finish from adding a second one.
    SetState(State::kFailed);
    throw;
  }
}

void WriteBlockStream::Finish() {
  if (state_ == State::kFinished) return;
  CheckOpen();
  FinishContent();
  SetState(State::kFinished);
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
  // A single chunk is moved out without copying; several are joined into one new buffer.
  if (collection.size() == 1) return std::move(collection.front());
  ZrDataType::Binary joined;
  joined.Reserve(static_cast<size_t>(TotalSize(collection)));
  for (const auto& buffer : collection) joined.Append(buffer.GetData(), buffer.GetSize());
  return joined;
}

}  // namespace ZrSerialization
