/*
 * Checks a block stream as a whole when it is constructed and then reads its tagged items one
 * after another from a position that moves over the content's buffers. Validate runs first and
 * narrows the readable range to the items; a masked stream is rewritten as a plain one there, so
 * later code knows a single layout. Typed reads go through Expect or ExpectLength, which check the
 * tag and the size, and then CopyOut, which crosses from buffer to buffer through Skip. Payloads
 * left in the file occupy stream offsets but no buffer, so Skip and CopyOut treat them as a
 * separate case. Open blocks are kept on a stack that ReadBlockHeader pushes and EndBlock pops.
 */
#include "platform/serialization/read_block_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/serialization/crc32c.h"
#include "platform/serialization/partial_mask.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_format.h"

// Lengths, ids and checksums are copied straight from the bytes into integers with memcpy, without
// any swapping.
static_assert(std::endian::native == std::endian::little, "block streams are read in the machine's byte order");

namespace ZrSerialization {

using namespace format;

ReadBlockStream::ReadBlockStream(BinaryCollection content, std::shared_ptr<ZrBase::MemoryContract> contract)
    : content_(std::move(content)) {
  total_ = TotalSize(content_);
  if (contract) {
    // The reservation is asked for before the content is looked at, and is kept until the stream
    // is destroyed or TakeContentCollection gives the content away.
    reservation_ = std::make_unique<ZrBase::MemoryRequest>(contract, total_);
    if (!reservation_->Granted()) {
      reservation_.reset();
      ThrowCode<ReadStreamException>(E_OUTOFMEMORY, u"The memory contract '%1' refused %2 bytes for a block stream.",
                                     contract->GetName(), total_);
    }
  }
  Validate(nullptr);
}

// Takes a stream whose large buffers were left in the file. The checksum comes with the content,
// because the kept buffers alone do not hold all the bytes it covers.
ReadBlockStream::ReadBlockStream(FileContent content)
    : content_(std::move(content.kept)),
      payloads_(std::move(content.payloads)),
      payloadFile_(std::move(content.file)) {
  total_ = TotalSize(content_);
  for (const FilePayload& payload : payloads_) {
    // Skip finds a payload through the buffer that follows it, and ReadPayloadsIntoMemory inserts
    // it in front of that buffer, so a payload without a following buffer would be lost.
    if (payload.beforeBuffer >= content_.size() || payloadFile_ == nullptr) {
      Throw<SerializationException>(u"A block stream's payload left in its file has no bytes after it.");
    }
    // Payload bytes count as stream bytes even though they are not in memory: all offsets and the
    // trailer's body length include them.
    total_ += payload.size;
  }
  Validate(&content.checksum);
}

ReadBlockStream::~ReadBlockStream() = default;

void ReadBlockStream::Damaged(const char16_t* what, uint64_t offset) const {
  Throw<ReadStreamException>(u"The block stream is damaged: %1 (offset %2).", what, offset);
}

// Checks the stream from the outside in: size, header, trailer, checksum. A null `checksum` means
// that it is computed here from the buffers. The order matters, since each size check makes the
// reads and subtractions after it valid.
void ReadBlockStream::Validate(const uint32_t* checksum) {
  if (total_ == 0) Throw<ReadStreamException>(u"The block stream is empty (0 bytes).");
  // CopyOut refuses to read past readEnd_, so the whole stream is opened up for the header and
  // trailer; the end is drawn back to the body once the checks are done.
  readEnd_ = total_;
  uint8_t header[kMaskedHeaderSize] = {};
  if (total_ < kPlainHeaderSize + kTrailerSize) {
    Throw<ReadStreamException>(u"The block stream is truncated: %1 bytes are too few for a stream header and trailer.",
                               total_);
  }
  Seek(0);
  CopyOut(header, kPlainHeaderSize);
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    Throw<ReadStreamException>(u"The bytes are not a block stream: the stream header is missing.");
  }
  uint16_t version = 0;
  std::memcpy(&version, header + 4, 2);
  if (version != kVersion) Throw<ReadStreamException>(u"Block-stream format version %1 is not supported.", version);
  const uint8_t mode = header[6];
  if ((mode != kModePlain && mode != kModeMasked) || header[7] != 0) {
    Throw<ReadStreamException>(u"The block stream is damaged: its header names an unknown mode %1.", mode);
  }
  const size_t headerSize = mode == kModeMasked ? kMaskedHeaderSize : kPlainHeaderSize;
  // The first size check assumed the shorter plain header. Without this second one a short masked
  // stream would make the body length below wrap around.
  if (total_ < headerSize + kTrailerSize) {
    Throw<ReadStreamException>(u"The block stream is truncated: %1 bytes are too few for a stream header and trailer.",
                               total_);
  }
  uint8_t trailer[kTrailerSize];
  Seek(total_ - kTrailerSize);
  CopyOut(trailer, kTrailerSize);
  uint64_t bodyLength = 0;
  std::memcpy(&bodyLength, trailer + 1, 8);
  if (trailer[0] != kStreamEnd || bodyLength != total_ - headerSize - kTrailerSize) {
    Throw<ReadStreamException>(
        u"The block stream is truncated or damaged: it does not end with its trailer (%1 bytes in all).", total_);
  }
  uint32_t stored = 0;
  std::memcpy(&stored, trailer + 9, 4);
  uint32_t computed = 0;
  if (checksum != nullptr) {
    computed = *checksum;
  } else {
    Crc32c crc;
    // The last four bytes are the stored checksum itself and stay out of the sum. With buffers of
    // 100 and 50 bytes, `left` starts at 146, so the pieces are 100 and 46 bytes.
    uint64_t left = total_ - 4;
    for (const auto& buffer : content_) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.GetSize()));
      crc.Update(buffer.GetData(), piece);
      left -= piece;
    }
    computed = crc.Value();
  }
  if (computed != stored) {
    Throw<ReadStreamException>(u"The block stream is damaged: its checksum does not match (%1 bytes).", total_);
  }
  // Unmasking has to wait until here because the stored checksum covers the bytes as they were
  // masked.
  if (mode == kModeMasked) {
    Seek(kPlainHeaderSize);
    CopyOut(header + kPlainHeaderSize, kMaskedHeaderSize - kPlainHeaderSize);
    Unmask(header);
  }
  // The plain header size holds for both modes, because Unmask has by now replaced the content and
  // updated total_.
  bodyStart_ = kPlainHeaderSize;
  bodyEnd_ = readEnd_ = total_ - kTrailerSize;
  Seek(bodyStart_);
}

// Replaces the masked content by the plain stream it hides, so that reads and
// the content handed on are those of a plain stream.
void ReadBlockStream::Unmask(const uint8_t* header) {
  const uint64_t bodyLength = total_ - kMaskedHeaderSize - kTrailerSize;
  auto plain = ZrDataType::Binary::Uninitialized(static_cast<size_t>(kPlainHeaderSize + bodyLength + kTrailerSize));
  uint8_t* out = plain.GetData();
  std::memcpy(out, header, kPlainHeaderSize);
  out[6] = kModePlain;
  Seek(kMaskedHeaderSize);
  // The body is copied in one read, so a payload lying in it is read from the file whole, as
  // ReadPayload demands.
  CopyOut(out + kPlainHeaderSize, static_cast<size_t>(bodyLength));
  PartialMask(header + kPlainHeaderSize, header + kPlainHeaderSize + kNonceSize)
      .Apply(out + kPlainHeaderSize, static_cast<size_t>(bodyLength));
  uint8_t* trailer = out + kPlainHeaderSize + bodyLength;
  trailer[0] = kStreamEnd;
  std::memcpy(trailer + 1, &bodyLength, 8);
  // The mode byte and the body have changed, so the old checksum no longer fits. The new one
  // covers the header, the body and the trailer's first nine bytes, which are the end tag and the
  // body length.
  const uint32_t crc = Crc32c::Compute(out, static_cast<size_t>(kPlainHeaderSize + bodyLength + 9));
  std::memcpy(trailer + 9, &crc, 4);
  content_.clear();
  content_.push_back(std::move(plain));
  payloads_.clear();
  payloadFile_.reset();
  total_ = readEnd_ = content_.front().GetSize();
}

// Starts again from the first buffer, since Skip can only move forward; the cost grows with the
// number of buffers passed.
void ReadBlockStream::Seek(uint64_t offset) {
  at_ = Position{};
  Skip(offset);
}

const FilePayload* ReadBlockStream::PayloadBefore(size_t buffer) const {
  if (payloads_.empty()) return nullptr;
  // The binary search needs payloads_ in ascending order of beforeBuffer.
  const auto found = std::lower_bound(payloads_.begin(), payloads_.end(), buffer,
                                      [](const FilePayload& payload, size_t at) { return payload.beforeBuffer < at; });
  return found != payloads_.end() && found->beforeBuffer == buffer ? &*found : nullptr;
}

// Moves the position forward without touching the file. With kept buffers of 100 and 50 bytes and
// a payload of 1000 before the second, the second buffer starts at offset 1100. Skip(1100) from
// the start lands on its first byte, while Skip(600) lands inside the payload, with null pointers
// and chunkOffset 600. Empty buffers are passed over.
void ReadBlockStream::Skip(uint64_t size) {
  const uint64_t offset = at_.Offset() + size;
  size_t chunk = at_.chunk;
  uint64_t chunkOffset = at_.chunkOffset;
  if (at_.begin == nullptr) {
    // In a payload left in the file: buffer `chunk` begins after it.
    if (const FilePayload* payload = PayloadBefore(chunk)) chunkOffset = payload->offset + payload->size;
  }
  while (chunk < content_.size()) {
    if (offset < chunkOffset) {
      // Inside the payload left in the file before buffer `chunk`.
      at_ = Position{};
      at_.chunk = chunk;
      // With no buffer to point into, chunkOffset holds the position itself instead of a buffer's
      // start.
      at_.chunkOffset = offset;
      return;
    }
    if (offset < chunkOffset + content_[chunk].GetSize()) break;
    chunkOffset += content_[chunk].GetSize();
    ++chunk;
    if (const FilePayload* payload = PayloadBefore(chunk)) chunkOffset += payload->size;
  }
  at_.chunk = chunk;
  at_.chunkOffset = chunkOffset;
  if (chunk == content_.size()) {
    // Past the last buffer.
    at_.chunkOffset = offset;
    at_.begin = at_.cursor = at_.end = nullptr;
    return;
  }
  const ZrDataType::Binary& buffer = content_[chunk];
  at_.begin = buffer.GetData();
  at_.cursor = at_.begin + (offset - chunkOffset);
  // The end is cut at readEnd_ so that the trailer does not count as readable. With readEnd_ at
  // 187, a 50-byte buffer that starts at 150 offers 37 bytes.
  const uint64_t readable = readEnd_ > chunkOffset ? readEnd_ - chunkOffset : 0;
  at_.end = at_.begin + std::min<uint64_t>(readable, buffer.GetSize());
}

void ReadBlockStream::CopyOut(void* to, size_t size) {
  if (size > readEnd_ - at_.Offset()) Damaged(u"a read runs past the end of the stream", at_.Offset());
  if (size == 0) return;
  auto* out = static_cast<uint8_t*>(to);
  // The comparison is strict so that this short way leaves the cursor inside the buffer; a read
  // that uses up the buffer takes the loop, where Skip moves on to the next one. Inside a payload
  // both pointers are null and the difference is 0, so the loop handles that too.
  if (at_.end - at_.cursor > static_cast<std::ptrdiff_t>(size)) {
    std::memcpy(out, at_.cursor, size);
    at_.cursor += size;
    return;
  }
  while (size > 0) {
    size_t piece = 0;
    if (at_.cursor == nullptr) {
      piece = ReadPayload(out, size);
    } else {
      piece = std::min(size, static_cast<size_t>(at_.end - at_.cursor));
      std::memcpy(out, at_.cursor, piece);
    }
    out += piece;
    size -= piece;
    Skip(piece);
  }
}

size_t ReadBlockStream::ReadPayload(uint8_t* to, size_t size) {
  const FilePayload* payload = PayloadBefore(at_.chunk);
  if (payload == nullptr || at_.chunkOffset != payload->offset || size < payload->size) {
    // Only a whole payload can be checked against the first check.
    Damaged(u"a read starts or ends inside a buffer that is read from the file", at_.Offset());
  }
  ReadChecked(*payload, to);
  return static_cast<size_t>(payload->size);
}

void ReadBlockStream::ReadChecked(const FilePayload& payload, uint8_t* to) const {
  // Continues the checksum from its state before the payload, so the result can be compared with
  // the one recorded at the payload's end without reading the earlier bytes again. On a mismatch
  // `to` has already been written.
  Crc32c crc = payload.before;
  for (uint64_t done = 0; done < payload.size;) {
    const auto piece = static_cast<size_t>(std::min<uint64_t>(kFileWindow, payload.size - done));
    payloadFile_->ReadAt(payload.offset + done, to + done, piece);
    crc.Update(to + done, piece);
    done += piece;
  }
  if (crc.Value() != payload.through) {
    Throw<ReadStreamException>(
        u"The block stream in '%1' changed after it was checked: the buffer of %2 bytes at offset %3 is not what "
        u"the file held then.",
        payloadFile_->Name(), payload.size, payload.offset);
  }
}

// Every payload is read first, so a failed read leaves the stream as it was.
void ReadBlockStream::ReadPayloadsIntoMemory() {
  if (payloads_.empty()) return;
  BinaryCollection read;
  read.reserve(payloads_.size());
  for (const FilePayload& payload : payloads_) {
    read.push_back(ZrDataType::Binary::Uninitialized(static_cast<size_t>(payload.size)));
    ReadChecked(payload, read.back().GetData());
  }
  BinaryCollection whole;
  whole.reserve(content_.size() + read.size());
  for (size_t buffer = 0, next = 0; buffer < content_.size(); ++buffer) {
    // Puts each payload back in stream order: buffers K0 and K1 with a payload before buffer 1
    // become K0, payload, K1. One pass is enough because payloads_ is sorted.
    if (next < payloads_.size() && payloads_[next].beforeBuffer == buffer) whole.push_back(std::move(read[next++]));
    whole.push_back(std::move(content_[buffer]));
  }
  // Stream offsets stay the same but buffer indexes shift, so the position is saved as an offset
  // and looked up again in the new collection.
  const uint64_t offset = at_.Offset();
  content_ = std::move(whole);
  payloads_.clear();
  payloadFile_.reset();
  Seek(offset);
}

// Steps over the tag only when it is the expected one and `size` bytes follow it. On failure the
// position has not moved, so the item can still be read as what it is. The remaining branches pick
// the message that fits what was found.
void ReadBlockStream::Expect(uint8_t tag, size_t size) {
  const uint64_t offset = at_.Offset();
  if (Remaining() == 0) {
    if (!blocks_.empty()) Damaged(u"the stream ends inside a block", offset);
    Throw<ReadStreamException>(u"The block stream has no more data at offset %1 where %2 is read.", offset,
                               TagName(tag));
  }
  const uint8_t found = PeekTag();
  if (found == tag) {
    if (Remaining() < 1 + size) Damaged(u"an item runs past the end of the stream", offset);
    Skip(1);
    return;
  }
  if (found == kBlockEnd && !blocks_.empty()) {
    Throw<ReadStreamException>(u"Block %1 of the block stream has no more data at offset %2 where %3 is read.",
                               blocks_.back().id, offset, TagName(tag));
  }
  if (found == kBlockEnd) Damaged(u"the end of a block stands outside every block", offset);
  if (FixedPayloadSize(found) == 0 && !IsLengthPrefixed(found)) Damaged(u"an unknown item tag", offset);
  Throw<ReadStreamException>(u"The block stream holds %1 at offset %2 where %3 is read.", TagName(found), offset,
                             TagName(tag));
}

void ReadBlockStream::ReadFixedSlow(uint8_t tag, void* value, size_t size) {
  Expect(tag, size);
  CopyOut(value, size);
}

// Returns the length in units, not bytes, and leaves the position at the first one. The claim is
// checked against what remains before callers allocate memory for it.
size_t ReadBlockStream::ExpectLength(uint8_t tag, size_t unitSize) {
  const Position start = at_;
  Expect(tag, 4);
  uint32_t length = 0;
  CopyOut(&length, 4);
  // Widened to 64 bits first, because a 32-bit length times a unit of two bytes could overflow and
  // pass the check.
  const uint64_t bytes = uint64_t{length} * unitSize;
  if (bytes > Remaining()) {
    // Going back to the tag also makes Remaining() count the tag and the four length bytes again,
    // which is why the message subtracts 5.
    at_ = start;
    Throw<ReadStreamException>(
        u"The block stream is damaged: %1 at offset %2 claims %3 bytes, but only %4 remain.", TagName(tag),
        start.Offset(), bytes, Remaining() - 5);
  }
  return length;
}

ZrDataType::DateTime ReadBlockStream::ReadDateTime() { return ZrDataType::DateTime(ReadFixed<double>(kDateTime)); }

bool ReadBlockStream::ReadBool() {
  const Position start = at_;
  const uint8_t value = ReadFixed<uint8_t>(kBool);
  if (value > 1) {
    // Puts the position back on the tag, so a failed read does not consume the item.
    at_ = start;
    Damaged(u"a Bool is neither 0 nor 1", start.Offset());
  }
  return value == 1;
}

std::string ReadBlockStream::ReadString() {
  std::string text;
  ReadStringInto(text);
  return text;
}

std::string ReadBlockStream::ReadVersion() {
  std::string text(ExpectLength(kVersionText, 1), '\0');
  CopyOut(text.data(), text.size());
  return text;
}

std::u16string ReadBlockStream::ReadWideString() {
  std::u16string text;
  ReadWideStringInto(text);
  return text;
}

ZrDataType::Binary ReadBlockStream::ReadBinary() {
  // Peeking leaves the position on the tag, so ReadBinaryInto reads the same length again and the
  // sizes agree.
  auto buffer = ZrDataType::Binary::Uninitialized(PeekBinarySize());
  ReadBinaryInto(buffer.GetData(), buffer.GetSize());
  return buffer;
}

void ReadBlockStream::ReadBinaryInto(void* data, size_t size) {
  const Position start = at_;
  const size_t stored = ExpectLength(kBuffer, 1);
  if (stored != size) {
    // A wrong size leaves the buffer unread, so the caller can ask PeekBinarySize and try again.
    at_ = start;
    ThrowCode<ReadStreamException>(E_INVALIDARG, u"The buffer in the block stream holds %1 bytes, not the %2 asked for.",
                                   uint64_t{stored}, uint64_t{size});
  }
  try {
    CopyOut(data, size);
  } catch (...) {
    at_ = start;  // a payload that could not be read again stays to be read
    throw;
  }
}

size_t ReadBlockStream::PeekBinarySize() {
  const Position start = at_;
  const size_t size = ExpectLength(kBuffer, 1);
  at_ = start;
  return size;
}

uint16_t ReadBlockStream::ReadBlockHeader() {
  const uint16_t id = ReadFixed<uint16_t>(kBlockBegin);
  // The body starts right after the id; EndBlock measures the stored length from this offset.
  blocks_.push_back({id, at_.Offset()});
  return id;
}

// False at the end of the current block as well, even if an enclosing block has more. Remaining()
// is tested first so that a tag is peeked only where there is a byte.
bool ReadBlockStream::HasMoreData() const { return Remaining() > 0 && PeekTag() != kBlockEnd; }

// Leaves the innermost open block, stepping over whatever was not read, including whole nested
// blocks. The lengths of the blocks ended on the way are checked too. Buffers left in the file are
// skipped without being read.
void ReadBlockStream::EndBlock() {
  if (blocks_.empty()) Throw<SerializationException>(u"EndBlock without an open block in a read block stream.");
  const Position start = at_;
  // Body starts of the blocks met inside the one being left.
  std::vector<uint64_t> nested;
  try {
    for (;;) {
      const uint64_t offset = at_.Offset();
      if (Remaining() == 0) Damaged(u"a block has no end", offset);
      const uint8_t tag = PeekTag();
      if (tag == kBlockEnd) {
        if (Remaining() < kBlockEndSize) Damaged(u"the end of a block is cut off", offset);
        uint64_t length = 0;
        Skip(1);
        CopyOut(&length, 8);
        const uint64_t bodyStart = nested.empty() ? blocks_.back().bodyStart : nested.back();
        // The stored length runs from the body's start to the end tag, without the tag: a body
        // that starts at 11 and has its end tag at 26 must say 15.
        if (length != offset - bodyStart) Damaged(u"a block's length does not match its content", offset);
        if (nested.empty()) break;
        nested.pop_back();
      } else if (tag == kBlockBegin) {
        if (Remaining() < 3) Damaged(u"a block header is cut off", offset);
        Skip(3);
        nested.push_back(at_.Offset());
      } else if (IsLengthPrefixed(tag)) {
        if (Remaining() < 5) Damaged(u"an item length is cut off", offset);
        uint32_t length = 0;
        Skip(1);
        CopyOut(&length, 4);
        // Wide text counts two-byte units, the other length-prefixed items count bytes.
        const uint64_t bytes = uint64_t{length} * (tag == kWideText ? 2 : 1);
        if (bytes > Remaining()) Damaged(u"an item claims more bytes than remain", offset);
        Skip(bytes);
      } else if (const size_t size = FixedPayloadSize(tag); size > 0) {
        if (Remaining() < 1 + size) Damaged(u"an item runs past the end of the stream", offset);
        Skip(1 + size);
      } else {
        Damaged(u"an unknown item tag", offset);
      }
    }
  } catch (...) {
    // On damage the position returns to where it was and the block stays open, since it is popped
    // only after its end was found and checked.
    at_ = start;
    throw;
  }
  blocks_.pop_back();
}

// Also forgets the open blocks, so their headers have to be read again.
void ReadBlockStream::Rewind() {
  Seek(bodyStart_);
  blocks_.clear();
}

const BinaryCollection& ReadBlockStream::GetContentCollection() {
  // Callers get the complete stream, so payloads still in the file are loaded first; this can
  // throw if the file cannot be read or has changed.
  ReadPayloadsIntoMemory();
  return content_;
}

BinaryCollection ReadBlockStream::TakeContentCollection() {
  ReadPayloadsIntoMemory();
  BinaryCollection content = std::move(content_);
  content_.clear();
  reservation_.reset();
  // With all ends at zero the stream is left empty, and a later read fails for lack of data
  // instead of reaching into the moved content.
  total_ = bodyStart_ = bodyEnd_ = readEnd_ = 0;
  at_ = Position{};
  blocks_.clear();
  return content;
}

// Closes the block at depth_ and those still open inside it: with depth_ 2 and three open blocks
// it ends two and leaves one. A depth_ of 0 closes nothing; without that test the loop would call
// EndBlock with no block open.
AutoReadBlockStreamCloser::~AutoReadBlockStreamCloser() {
  try {
    while (stream_.GetBlockDepth() >= depth_ && depth_ > 0) stream_.EndBlock();
  } catch (...) {
    // The damage shows at the stream's next read; a destructor cannot report.
  }
}

}  // namespace ZrSerialization
