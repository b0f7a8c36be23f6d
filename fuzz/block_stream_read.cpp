// Fuzzes the block-stream reader. The first input byte picks how the rest is
// used: 0 as a whole stream as it would come from a file (the checksum then
// stops almost everything at the door), otherwise as a stream body that gets
// a valid header and trailer, so the item and block parser itself is reached.
// The bytes are cut into several buffers, so items straddle buffer ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/message.h"
#include "platform/serialization/crc32c.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/stream_format.h"

namespace {

using namespace ZrSerialization;

BinaryCollection Cut(const uint8_t* data, size_t size, size_t step) {
  BinaryCollection pieces;
  for (size_t at = 0; at < size; at += step) pieces.emplace_back().Append(data + at, std::min(step, size - at));
  return pieces;
}

BinaryCollection Framed(const uint8_t* body, size_t size) {
  ZrDataType::Binary bytes(format::kPlainHeaderSize + size + format::kTrailerSize);
  uint8_t* out = bytes.GetData();
  std::memcpy(out, format::kMagic, 4);
  std::memcpy(out + 4, &format::kVersion, 2);
  if (size > 0) std::memcpy(out + format::kPlainHeaderSize, body, size);
  uint8_t* trailer = out + format::kPlainHeaderSize + size;
  trailer[0] = format::kStreamEnd;
  const uint64_t length = size;
  std::memcpy(trailer + 1, &length, 8);
  const uint32_t crc = Crc32c::Compute(out, bytes.GetSize() - 4);
  std::memcpy(trailer + 9, &crc, 4);
  BinaryCollection content;
  content.push_back(std::move(bytes));
  return content;
}

using Read = void (*)(ReadBlockStream&);

// Every kind of read; a failed read leaves the position where it was.
constexpr Read kReads[] = {
    [](ReadBlockStream& s) { s.ReadBlockHeader(); }, [](ReadBlockStream& s) { s.ReadInt32(); },
    [](ReadBlockStream& s) { s.ReadUInt32(); },      [](ReadBlockStream& s) { s.ReadWideString(); },
    [](ReadBlockStream& s) { s.ReadString(); },      [](ReadBlockStream& s) { s.ReadGUID(); },
    [](ReadBlockStream& s) { s.ReadBool(); },        [](ReadBlockStream& s) { s.ReadDateTime(); },
    [](ReadBlockStream& s) { s.ReadBinary(); },      [](ReadBlockStream& s) { s.ReadInt8(); },
    [](ReadBlockStream& s) { s.ReadUInt8(); },       [](ReadBlockStream& s) { s.ReadInt16(); },
    [](ReadBlockStream& s) { s.ReadUInt16(); },      [](ReadBlockStream& s) { s.ReadInt64(); },
    [](ReadBlockStream& s) { s.ReadUInt64(); },      [](ReadBlockStream& s) { s.ReadDouble(); },
    [](ReadBlockStream& s) { s.ReadVersion(); },     [](ReadBlockStream& s) { s.PeekBinarySize(); },
};
constexpr size_t kReadCount = sizeof kReads / sizeof kReads[0];

bool Try(Read read, ReadBlockStream& stream) {
  try {
    read(stream);
    return true;
  } catch (const ZrBase::Message&) {
    return false;
  }
}

// Walks whatever the stream holds, taking each item as the kind it is. The
// kinds are tried last-found first, so runs of one kind cost one try each.
void Walk(ReadBlockStream& stream) {
  size_t order[kReadCount];
  for (size_t i = 0; i < kReadCount; ++i) order[i] = i;
  for (int steps = 0; steps < 100000; ++steps) {
    if (!stream.HasMoreData()) {
      if (stream.GetBlockDepth() == 0 || !Try([](ReadBlockStream& s) { s.EndBlock(); }, stream)) return;
      continue;
    }
    size_t found = kReadCount;
    for (size_t i = 0; i < kReadCount && found == kReadCount; ++i) {
      if (Try(kReads[order[i]], stream)) found = i;
    }
    if (found == kReadCount) return;
    std::rotate(order, order + found, order + found + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  try {
    BinaryCollection content = mode == 0 ? Cut(data, size, 1 + size / 3) : Framed(data, size);
    if (mode > 1) content = Cut(content.front().GetData(), content.front().GetSize(), mode);
    auto stream = ConvertBinaryCollection2ReadBlockStream(std::move(content));
    Walk(*stream);
    // Skipping a block whole must agree with walking it.
    stream->Rewind();
    if (Try(kReads[0], *stream)) Try([](ReadBlockStream& s) { s.EndBlock(); }, *stream);
    Walk(*stream);
  } catch (const ZrBase::Message&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
