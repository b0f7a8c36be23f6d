// Damaged and hostile input: every case gives ReadStreamException with a
// text that says what is wrong, never a crash or an allocation beyond what
// the bytes hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/serialization/crc32c.h"
#include "CubeServer/filesystem/file_factory.h"
#include "platform/serialization/stream_format.h"
#include "tests/streams/stream_test_support.h"

namespace {

using namespace ZrSerialization;
using stream_test::Bytes;

// Version, block 1000 { Int32, wide text, buffer, GUID }, Bool.
Bytes Sample() {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->WriteVersion("1.0");
  stream->BeginBlock(1000);
  stream->WriteInt32(42);
  stream->WriteWideString(u"cube name");
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  stream->WriteBinary(payload, sizeof payload);
  stream->WriteGUID(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
  stream->EndBlock();
  stream->WriteBool(true);
  return stream_test::ToBytes(stream->TakeContent());
}

void ReadSample(ReadBlockStream& stream) {
  stream.ReadVersion();
  stream.ReadBlockHeader();
  stream.ReadInt32();
  stream.ReadWideString();
  stream.ReadBinary();
  stream.ReadGUID();
  stream.EndBlock();
  stream.ReadBool();
}

// Rewrites the trailer so that the checksum fits again: the structure of the
// body is then all the reader has to go by (as with a crafted file).
Bytes Reframe(Bytes bytes) {
  const size_t bodyLength = bytes.size() - format::kPlainHeaderSize - format::kTrailerSize;
  std::memcpy(bytes.data() + bytes.size() - 12, &bodyLength, 8);
  const uint32_t crc = Crc32c::Compute(bytes.data(), bytes.size() - 4);
  std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
  return bytes;
}

// Offsets in Sample(): header 8, version item 8..15, block header 16..18,
// Int32 19..23, wide text 24..46, buffer 47..56, GUID 57..73, block end
// 74..82, Bool 83..84, trailer 85..97.
constexpr size_t kWideTextLength = 25;
constexpr size_t kBufferTag = 47;
constexpr size_t kInt32Tag = 19;

Bytes With(Bytes bytes, size_t offset, std::initializer_list<uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

struct DamageCase {
  const char* name;
  Bytes bytes;
  const char* expected;  // a part of the exception's text
};

TEST(BlockStreamDamage, EveryCaseGivesAClearStreamException) {
  const Bytes good = Sample();
  ASSERT_EQ(good.size(), 98u);
  {
    auto stream = stream_test::ReadBytes(good);
    ReadSample(*stream);  // the layout the cases rely on
  }
  std::vector<DamageCase> cases = {
      {"empty", {}, "is empty (0 bytes)"},
      {"not a stream", Bytes(good.size(), 'x'), "not a block stream"},
      {"unknown format version", With(good, 4, {9}), "format version 9 is not supported"},
      {"flipped byte in an item", With(good, 30, {static_cast<uint8_t>(good[30] ^ 0x01)}), "checksum does not match"},
      {"flipped byte in the checksum", With(good, 97, {static_cast<uint8_t>(good[97] ^ 0x80)}),
       "checksum does not match"},
      {"text longer than what remains", Reframe(With(good, kWideTextLength, {0xFF, 0xFF, 0xFF, 0x7F})),
       "a wide text at offset 24 claims 4294967294 bytes, but only"},
      {"buffer longer than what remains", Reframe(With(good, kBufferTag + 1, {0xF0, 0, 0, 0})),
       "a buffer at offset 47 claims 240 bytes, but only"},
      {"wrong type tag", Reframe(With(good, kInt32Tag, {format::kUInt32})),
       "holds a UInt32 at offset 19 where an Int32 is read"},
      {"unknown type tag", Reframe(With(good, kInt32Tag, {0x55})), "unknown item tag (offset 19)"},
      {"block length that does not match", Reframe(With(good, 75, {0x01})),
       "a block's length does not match its content (offset 74)"},
      {"Bool neither 0 nor 1", Reframe(With(good, 84, {2})), "a Bool is neither 0 nor 1 (offset 83)"},
  };
  // Cut after every item and in the middle of each.
  for (size_t cut : {1u, 7u, 8u, 12u, 16u, 19u, 24u, 30u, 47u, 57u, 74u, 83u, 85u, 90u, 97u}) {
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    const std::string text = stream_test::ExceptionText<ReadStreamException>([&] {
      auto stream = stream_test::ReadBytes(c.bytes);
      ReadSample(*stream);
    });
    ASSERT_FALSE(text.empty()) << "no ReadStreamException";
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    if (std::string(c.name) == "truncated") {
      EXPECT_TRUE(text.find("truncated") != std::string::npos || text.find("not a block stream") != std::string::npos)
          << text;
    }
  }
}

TEST(BlockStreamDamage, AFileThatIsEmptyOrCutGivesTheException) {
  stream_test::ScratchFolder folder;
  const Bytes good = Sample();
  for (size_t size : {size_t{0}, size_t{50}}) {
    stream_test::WriteFileBytes(folder.Native("cut.stream"), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_THROW(GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(folder.Module("cut.stream"))),
                 ReadStreamException);
  }
}

TEST(BlockStreamDamage, SkippingABlockChecksWhatItSkips) {
  // EndBlock walks the items it skips: a hostile length inside is caught
  // there, and the position stays where it was.
  Bytes bytes = Reframe(With(Sample(), kBufferTag + 1, {0xF0, 0, 0, 0}));
  auto stream = stream_test::ReadBytes(bytes);
  stream->ReadVersion();
  stream->ReadBlockHeader();
  const std::string text = stream_test::ExceptionText<ReadStreamException>([&] { stream->EndBlock(); });
  EXPECT_NE(text.find("an item claims more bytes than remain (offset 47)"), std::string::npos) << text;
  EXPECT_EQ(stream->ReadInt32(), 42);
}

}  // namespace

namespace {

// A file whose buffer of 8 MiB and more stays in the file while the stream
// reads (version, Int32, that buffer, Bool), and where the buffer's bytes lie.
struct LargeBufferFile {
  static constexpr size_t kSize = (size_t{8} << 20) + 3;
  static constexpr uint64_t kAt = 8 + 8 + 5 + 5;  // header, version, Int32, the buffer's tag and length
  Bytes payload = Bytes(kSize);
  Bytes bytes;
  LargeBufferFile() {
    for (size_t i = 0; i < kSize; ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    auto stream = CreateSafeWriteBlockStream(nullptr, 1);
    stream->WriteVersion("1.0");
    stream->WriteInt32(7);
    stream->WriteBinary(payload.data(), payload.size());
    stream->WriteBool(true);
    bytes = stream_test::ToBytes(stream->TakeContent());
  }
};

void Overwrite(const std::filesystem::path& path, uint64_t at, uint8_t value) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(value));
}

}  // namespace

TEST(BlockStreamDamage, ALargeBufferLeftInItsFileIsReadAsTheCheckSawItOrFails) {
  stream_test::ScratchFolder folder;
  const LargeBufferFile sample;
  ASSERT_EQ(std::memcmp(sample.bytes.data() + LargeBufferFile::kAt, sample.payload.data(), 64), 0);
  const std::filesystem::path path = folder.Native("large.stream");
  const uint64_t inPayload = LargeBufferFile::kAt + 5000000;
  struct Case {
    const char* name;
    bool beforeOpen;
    std::function<void()> change;
    const char* failure;  // "" when the read gives the bytes the check saw
  };
  const Case cases[] = {
      {"a byte of the buffer changed before the stream is made", true,
       [&] { Overwrite(path, inPayload, 0x11); }, "checksum does not match"},
      {"a byte of the buffer changed in place after the check", false,
       [&] { Overwrite(path, inPayload, 0x11); }, "changed after it was checked"},
      {"the file cut inside the buffer after the check", false,
       [&] { std::filesystem::resize_file(path, inPayload); }, "cannot be read again"},
      {"another file renamed over it after the check", false,
       [&] {
         Bytes other = sample.bytes;
         other[inPayload] ^= 0xFF;
         stream_test::WriteFileBytes(folder.Native("other.stream"), other);
         std::filesystem::rename(folder.Native("other.stream"), path);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_test::WriteFileBytes(path, sample.bytes);
    const auto open = [&] {
      return GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(folder.Module("large.stream")));
    };
    if (c.beforeOpen) {
      c.change();
      EXPECT_NE(stream_test::ExceptionText<ReadStreamException>([&] { open(); }).find(c.failure), std::string::npos);
      continue;
    }
    auto stream = open();
    EXPECT_EQ(stream->ReadVersion(), "1.0");
    EXPECT_EQ(stream->ReadInt32(), 7);
    c.change();
    Bytes into(LargeBufferFile::kSize);
    const std::string text =
        stream_test::ExceptionText<ReadStreamException>([&] { stream->ReadBinaryInto(into.data(), into.size()); });
    if (*c.failure == '\0') {
      EXPECT_EQ(text, "");
      EXPECT_TRUE(into == sample.payload);
      EXPECT_TRUE(stream->ReadBool());
      continue;
    }
    EXPECT_NE(text.find(c.failure), std::string::npos) << text;
    EXPECT_NE(text.find("large.stream"), std::string::npos) << text;
    // The position stays at the buffer: the same read fails again the same way.
    EXPECT_EQ(stream->PeekBinarySize(), LargeBufferFile::kSize);
    EXPECT_THROW(stream->ReadBinary(), ReadStreamException);
  }
}
