// Random item sequences written through a stream and laid out by a plain
// model of the format: the bytes must be the same, and reading them back in
// buffers cut anywhere gives the items again, through both text readers; read
// from a file in windows of any size, with the larger buffers left in the
// file, they read back the same, also when blocks are skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "platform/serialization/crc32c.h"
#include "platform/serialization/stream_file_windows.h"
#include "tests/streams/stream_test_support.h"

namespace {

using namespace ZrSerialization;
using stream_test::Bytes;

// One random item list drives the real write stream, a plain byte builder that serves as the
// reference layout, and the checks that read the items back. The first test compares the written
// bytes with the reference, then reads them from the buffers as written or cut anew. The file test
// reads through windows of many sizes, twice from the start and once more after the content was
// handed out. Two smaller tests pin down what a failed text read leaves behind. A list must end
// each block it begins, because the byte builder and the skipping reader follow the nesting
// without checking it.
struct Begin {
  uint16_t id;
};
struct End {};
using Item = std::variant<int8_t, int32_t, uint64_t, double, GUID, bool, std::string, std::u16string, Bytes, Begin,
                          End>;

// The format, written out plainly.
class Model {
 public:
  // The size is given by hand because the literal holds zero bytes, at which a string length would
  // stop.
  Model() { Put("ZRBS\x01\x00\x00\x00", 8); }
  void Add(const Item& item) {
    // The visit calls the private overload for the concrete type. An alternative such as Bytes
    // without its own overload would convert back to Item and recurse here without end.
    std::visit([this](const auto& value) { Add(value); }, item);
  }
  Bytes Finish() {
    // Taken before the closing tag goes in, so the length covers the items alone, without the
    // 8-byte header or the trailer. A stream with one Int32 has a body of 1 + 4 = 5 bytes and is 8
    // + 5 + 13 = 26 bytes long.
    const uint64_t body = bytes_.size() - 8;
    Tag(0x7F);
    Put(&body, 8);
    // Must follow the length: the checksum covers the header, the items, the 0x7F tag and the body
    // length, everything but its own four bytes.
    const uint32_t crc = Crc32c::Compute(bytes_.data(), bytes_.size());
    Put(&crc, 4);
    return bytes_;
  }

 private:
  void Put(const void* data, size_t size) {
    const auto* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void Tag(uint8_t tag) { bytes_.push_back(tag); }
  // The stored length counts units, not bytes. A wide text of three char16_t is its tag, the
  // number 3 in four bytes, then 3 * 2 = 6 bytes of text.
  void Counted(uint8_t tag, const void* data, uint32_t length, size_t unit) {
    Tag(tag);
    Put(&length, 4);
    Put(data, length * unit);
  }
  template <class T>
  void Fixed(uint8_t tag, const T& value) {
    // The value is copied as it lies in memory, so a type passed here must have exactly the width
    // the format gives the item.
    Tag(tag);
    Put(&value, sizeof value);
  }
  void Add(int8_t value) { Fixed(0x01, value); }
  void Add(int32_t value) { Fixed(0x05, value); }
  void Add(uint64_t value) { Fixed(0x08, value); }
  void Add(double value) { Fixed(0x0A, value); }
  void Add(const GUID& value) { Fixed(0x0C, value); }
  // Turned into a uint8_t first, so that one byte of 0 or 1 is stored whatever size or
  // representation a bool has.
  void Add(bool value) { Fixed(0x09, static_cast<uint8_t>(value ? 1 : 0)); }
  void Add(const std::string& text) { Counted(0x0D, text.data(), static_cast<uint32_t>(text.size()), 1); }
  void Add(const std::u16string& text) { Counted(0x0E, text.data(), static_cast<uint32_t>(text.size()), 2); }
  void Add(const Bytes& buffer) { Counted(0x0F, buffer.data(), static_cast<uint32_t>(buffer.size()), 1); }
  void Add(Begin begin) {
    Tag(0x20);
    Put(&begin.id, 2);
    // Noted after the tag and the id, so a block's length leaves out its own three opening bytes.
    starts_.push_back(bytes_.size());
  }
  void Add(End) {
    // Measured before the end tag is added. A block with one Int32 has length 5; an empty block
    // inside it would add 3 bytes of opening and 9 of ending, giving 17. An End without an open
    // Begin must not get here, as back() needs an element.
    const uint64_t length = bytes_.size() - starts_.back();
    starts_.pop_back();
    Tag(0x21);
    Put(&length, 8);
  }

  Bytes bytes_;
  // Open blocks, innermost last. Offsets are kept rather than pointers because bytes_ moves its
  // storage as it grows.
  std::vector<size_t> starts_;
};

void Write(WriteBlockStream& stream, const Item& item) {
  struct Writer {
    WriteBlockStream& s;
    void operator()(int8_t v) { s.WriteInt8(v); }
    void operator()(int32_t v) { s.WriteInt32(v); }
    void operator()(uint64_t v) { s.WriteUInt64(v); }
    void operator()(double v) { s.WriteDouble(v); }
    void operator()(const GUID& v) { s.WriteGUID(v); }
    void operator()(bool v) { s.WriteBool(v); }
    void operator()(const std::string& v) { s.WriteString(v); }
    void operator()(const std::u16string& v) { s.WriteWideString(v); }
    void operator()(const Bytes& v) { s.WriteBinary(v.data(), v.size()); }
    void operator()(Begin v) { s.BeginBlock(v.id); }
    void operator()(End) { s.EndBlock(); }
  };
  std::visit(Writer{stream}, item);
}

// Reads the item back and compares; texts alternate between the reader that
// makes a new string and the one that fills `scratch`.
void ExpectRead(ReadBlockStream& stream, const Item& item, bool intoScratch, std::string& narrow,
                std::u16string& wide) {
  // The scratch strings are references, so in a loop over many items they still hold an earlier
  // text when the next is read into them. A reader that appended, or did not shorten the string,
  // would fail the comparison.
  struct Reader {
    ReadBlockStream& s;
    bool into;
    std::string& narrow;
    std::u16string& wide;
    void operator()(int8_t v) { EXPECT_EQ(s.ReadInt8(), v); }
    void operator()(int32_t v) { EXPECT_EQ(s.ReadInt32(), v); }
    void operator()(uint64_t v) { EXPECT_EQ(s.ReadUInt64(), v); }
    void operator()(double v) { EXPECT_EQ(s.ReadDouble(), v); }
    void operator()(const GUID& v) { EXPECT_EQ(s.ReadGUID(), v); }
    void operator()(bool v) { EXPECT_EQ(s.ReadBool(), v); }
    void operator()(const std::string& v) {
      if (into) {
        s.ReadStringInto(narrow);
        EXPECT_EQ(narrow, v);
      } else {
        EXPECT_EQ(s.ReadString(), v);
      }
    }
    void operator()(const std::u16string& v) {
      if (into) {
        s.ReadWideStringInto(wide);
        EXPECT_EQ(wide, v);
      } else {
        EXPECT_EQ(s.ReadWideString(), v);
      }
    }
    void operator()(const Bytes& v) { EXPECT_EQ(stream_test::ToBytes(s.ReadBinary()), v); }
    void operator()(Begin v) { EXPECT_EQ(s.ReadBlockHeader(), v.id); }
    void operator()(End) {
      // EndBlock also skips what is unread, so without this check a block holding more than the
      // listed items would pass unnoticed.
      EXPECT_FALSE(s.HasMoreData());
      s.EndBlock();
    }
  };
  std::visit(Reader{stream, intoScratch, narrow, wide}, item);
}

std::vector<Item> RandomItems(std::mt19937& random, size_t count) {
  std::vector<Item> items;
  size_t depth = 0;
  const auto length = [&random] {
    // Mostly short texts, now and then one that crosses chunks and
    // checksum steps.
    return random() % 50 == 0 ? random() % 400000 : random() % 40;
  };
  for (size_t i = 0; i < count; ++i) {
    // Two of the twelve cases begin a block and one ends one, so nesting grows with the count:
    // 30000 draws give about 5000 begins and 2500 ends, a depth of some 2500.
    switch (random() % 12) {
      case 0: items.emplace_back(static_cast<int8_t>(random())); break;
      case 1: items.emplace_back(static_cast<int32_t>(random())); break;
      case 2: items.emplace_back(uint64_t{random()} << 32 | random()); break;
      case 3: items.emplace_back(static_cast<double>(random()) / 7); break;
      case 4: items.emplace_back(GUID{static_cast<uint32_t>(random()), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}); break;
      case 5: items.emplace_back(random() % 2 == 0); break;
      case 6: items.emplace_back(std::string(length(), static_cast<char>('a' + random() % 26))); break;
      case 7: items.emplace_back(std::u16string(length(), static_cast<char16_t>(0x4E00 + random() % 100))); break;
      case 8: {
        Bytes buffer(length());
        for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
        items.emplace_back(std::move(buffer));
        break;
      }
      case 9:
      case 10:
        items.emplace_back(Begin{static_cast<uint16_t>(random())});
        ++depth;
        break;
      default:
        // An end drawn while no block is open adds nothing, so the list may be shorter than the
        // count.
        if (depth > 0) {
          items.emplace_back(End{});
          --depth;
        }
    }
  }
  // Ends the blocks still open. These items come on top of the count, and both the model and the
  // reading side rely on them.
  for (; depth > 0; --depth) items.emplace_back(End{});
  return items;
}

// The bytes cut into buffers of random sizes, now and then empty ones.
BinaryCollection CutRandomly(const Bytes& bytes, std::mt19937& random) {
  BinaryCollection pieces;
  for (size_t at = 0; at < bytes.size();) {
    // A third of the cuts are under 20 bytes, which splits tags, lengths and numbers between
    // buffers. A size of 0 adds an empty buffer and leaves the position alone; a later draw moves
    // on.
    const size_t size = std::min<size_t>(bytes.size() - at, random() % 3 == 0 ? random() % 20 : random() % 300000);
    pieces.emplace_back().Append(bytes.data() + at, size);
    at += size;
  }
  return pieces;
}

TEST(BlockStreamModel, RandomItemsAreLaidOutAsTheFormatSaysAndReadBack) {
  // A fixed seed gives the same items on each run, so a failing round can be repeated.
  std::mt19937 random(24);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Item> items = RandomItems(random, round < 6 ? 200 : 30000);
    Model model;
    auto stream = CreateSafeWriteBlockStream(nullptr, 1);
    for (const Item& item : items) {
      Write(*stream, item);
      model.Add(item);
    }
    const Bytes expected = model.Finish();
    const BinaryCollection content = stream->TakeContentCollection();
    Bytes written;
    for (const auto& buffer : content) written.insert(written.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
    ASSERT_EQ(written.size(), expected.size());
    // Compared as a plain truth value, so that a mismatch does not print megabytes of bytes.
    ASSERT_TRUE(written == expected);

    const bool recut = round % 2 == 1;
    auto read = ConvertBinaryCollection2ReadBlockStream(recut ? CutRandomly(written, random) : BinaryCollection(content));
    std::string narrow;
    std::u16string wide;
    for (size_t i = 0; i < items.size(); ++i) ExpectRead(*read, items[i], (i + round) % 2 == 0, narrow, wide);
    EXPECT_FALSE(read->HasMoreData());
  }
}

TEST(BlockStreamModel, ReadingATextIntoAStringKeepsItsCapacityAndOnFailureItsValue) {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->WriteWideString(u"a longer caption than the next one");
  stream->WriteWideString(u"short");
  stream->WriteInt32(5);
  stream->WriteString("narrow");
  auto read = ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  std::u16string wide;
  read->ReadWideStringInto(wide);
  EXPECT_EQ(wide, u"a longer caption than the next one");
  // The first text has 34 characters, so its storage has room for the five that follow; an
  // unchanged address shows that the string was neither reallocated nor replaced.
  const char16_t* storage = wide.data();
  read->ReadWideStringInto(wide);
  EXPECT_EQ(wide, u"short");
  EXPECT_EQ(wide.data(), storage);
  // The next item is an Int32: the string and the position stay.
  EXPECT_THROW(read->ReadWideStringInto(wide), ReadStreamException);
  EXPECT_EQ(wide, u"short");
  std::string narrow = "kept";
  EXPECT_THROW(read->ReadStringInto(narrow), ReadStreamException);
  EXPECT_EQ(narrow, "kept");
  EXPECT_EQ(read->ReadInt32(), 5);
  read->ReadStringInto(narrow);
  EXPECT_EQ(narrow, "narrow");
  // The failure here is the end of the stream, not a wrong kind, and the string must be left alone
  // all the same.
  EXPECT_THROW(read->ReadStringInto(narrow), ReadStreamException);
  EXPECT_EQ(narrow, "narrow");
}

TEST(BlockStreamModel, ATextWhoseHolderCannotBeMadeKeepsThePosition) {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->WriteWideString(u"caption");
  auto read = ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  // The return type is spelled out because a body that only throws would be deduced as void.
  const auto refuse = [](size_t) -> char16_t* { throw std::bad_alloc(); };
  EXPECT_THROW(read->ReadWideStringWith(refuse), std::bad_alloc);
  std::u16string made;
  // The callback gets the length in characters and returns the memory to fill. That this second
  // read succeeds shows the refused one had not moved past the text.
  read->ReadWideStringWith([&made](size_t length) {
    made.resize(length);
    return made.data();
  });
  EXPECT_EQ(made, u"caption");
}


// Reads items[at] on (a block is now and then skipped whole, a buffer read
// into the caller's memory) and gives the index after what was read.
size_t ReadOn(ReadBlockStream& stream, const std::vector<Item>& items, size_t at, std::mt19937& random) {
  std::string narrow;
  std::u16string wide;
  const Item& item = items[at];
  if (std::holds_alternative<Begin>(item) && random() % 4 == 0) {
    EXPECT_EQ(stream.ReadBlockHeader(), std::get<Begin>(item).id);
    stream.EndBlock();
    // Finds the End that matches the Begin at the starting index. For Begin, Begin, End, End,
    // Int32 from index 0 the depth goes 2, 1, 0 and stops at index 3, so reading goes on at 4.
    for (size_t depth = 1; depth > 0;) {
      ++at;
      if (std::holds_alternative<Begin>(items[at])) ++depth;
      if (std::holds_alternative<End>(items[at])) --depth;
    }
    return at + 1;
  }
  if (const auto* buffer = std::get_if<Bytes>(&item); buffer != nullptr && random() % 2 == 0) {
    // Peeking must leave the item in place, since the read below still has to find it.
    EXPECT_EQ(stream.PeekBinarySize(), buffer->size());
    Bytes into(buffer->size());
    stream.ReadBinaryInto(into.data(), into.size());
    EXPECT_TRUE(into == *buffer);
    return at + 1;
  }
  ExpectRead(stream, item, random() % 2 == 0, narrow, wide);
  return at + 1;
}

TEST(BlockStreamModel, AFileReadInWindowsWithItsLargeBuffersLeftInItReadsBackTheSame) {
  std::mt19937 random(2027);
  stream_test::ScratchFolder folder;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    std::vector<Item> items = RandomItems(random, 300);
    // Buffers right at the size from which they stay in the file, and one
    // that is the last item.
    const FileWindows windows{size_t{16} << (random() % 12), 40 + random() % 4000};
    for (const uint64_t size : {windows.payloadFrom - 1, windows.payloadFrom, windows.payloadFrom + 1}) {
      // A buffer may land inside a block; this does not upset the nesting, as it neither begins
      // nor ends one.
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(random() % items.size()), Bytes(size, 0x5A));
    }
    // Added after the last End, so it stands outside all blocks with only the trailer behind it.
    items.emplace_back(Bytes(windows.payloadFrom + random() % 100000, 0xA5));
    auto write = CreateSafeWriteBlockStream(nullptr, 1);
    for (const Item& item : items) Write(*write, item);
    Bytes bytes;
    for (const auto& buffer : write->TakeContentCollection()) {
      bytes.insert(bytes.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    stream_test::WriteFileBytes(folder.Native("windows.stream"), bytes);

    auto read = ReadStreamFileInWindows(ZrFileSystem::CreateReadableFile(folder.Module("windows.stream")),
                                        bytes.size(), windows);
    // The random choices differ between the passes, so a block skipped in one may be read item by
    // item in the other.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t at = 0; at < items.size();) at = ReadOn(*read, items, at, random);
      EXPECT_FALSE(read->HasMoreData());
      read->Rewind();
    }
    Bytes content;
    for (const auto& buffer : read->GetContentCollection()) {
      content.insert(content.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    EXPECT_TRUE(content == bytes);
    // The last pass ended with a rewind, so this also shows that handing out the content did not
    // move the read position.
    for (size_t at = 0; at < items.size();) at = ReadOn(*read, items, at, random);
  }
}

}  // namespace
