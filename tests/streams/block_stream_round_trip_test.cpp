// Every item kind, block nesting and the stream operations, over every kind
// of source a stream can be written to and read from.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "CubeServer/filesystem/file_factory.h"
#include "platform/contract/memory_contract.h"
#include "tests/streams/stream_test_support.h"

namespace {

using namespace ZrSerialization;
using stream_test::Bytes;

// One sample with every item kind is written and read back over a table of routes, through memory,
// recut buffers and files, plain or partly encrypted. The writing and the checking helper must
// list the same items in the same order, as the reader verifies the kind of each item. Further
// tests use a small tree of nested blocks to check block ends, skipping and rewinding, and others
// cover misuse, memory refusal and file sizes near the read window. File routes share one file
// name, so the writer has to be gone before the reader opens it.
constexpr GUID kGuid = ZrCOM::MakeGuid("55D6940A-B359-4297-B982-6802F5766EBD");
const std::u16string kWide = u"Cube \u00E9t\u00E9 \U0001F600 \u4E2D";  // a pair outside the plane, too

ZrDataType::Binary Pattern(size_t size) {
  ZrDataType::Binary buffer(size);
  // The bytes start 7, 138, 13 and repeat only after 256, because 131 is odd. A piece that is lost
  // or out of place therefore shows up unless it is shifted by a multiple of 256.
  for (size_t i = 0; i < size; ++i) buffer.GetData()[i] = static_cast<uint8_t>(i * 131 + 7);
  return buffer;
}

// One of each item kind, extremes included; a 3 MiB buffer spans several
// chunks of a memory stream and of a file stream.
void WriteSample(WriteBlockStream& stream) {
  stream.WriteVersion("1.0");
  stream.WriteInt8(INT8_MIN);
  stream.WriteUInt8(UINT8_MAX);
  stream.WriteInt16(INT16_MIN);
  stream.WriteUInt16(UINT16_MAX);
  stream.WriteInt32(INT32_MIN);
  stream.WriteUInt32(UINT32_MAX);
  stream.WriteInt64(INT64_MIN);
  stream.WriteUInt64(UINT64_MAX);
  stream.WriteBool(true);
  stream.WriteBool(false);
  stream.WriteDouble(-0.0);
  stream.WriteDouble(std::numeric_limits<double>::quiet_NaN());
  stream.WriteDateTime(ZrDataType::DateTime(45000.75));
  stream.WriteDateTime(ZrDataType::DateTime());
  stream.WriteGUID(kGuid);
  // The length of 9 is given because the text has a zero byte inside; built from the literal alone
  // it would end after OBJ.
  stream.WriteString(std::string("OBJ\0START", 9));
  stream.WriteString("");
  stream.WriteWideString(kWide);
  stream.WriteWideString(u"");
  stream.WriteBinary(Pattern(3 * 1024 * 1024 + 17));
  // A null pointer is accepted together with size 0 and must come back as an empty buffer, not as
  // a missing item.
  stream.WriteBinary(nullptr, 0);
}

void ExpectSample(ReadBlockStream& stream) {
  EXPECT_EQ(stream.ReadVersion(), "1.0");
  EXPECT_EQ(stream.ReadInt8(), INT8_MIN);
  EXPECT_EQ(stream.ReadUInt8(), UINT8_MAX);
  EXPECT_EQ(stream.ReadInt16(), INT16_MIN);
  EXPECT_EQ(stream.ReadUInt16(), UINT16_MAX);
  EXPECT_EQ(stream.ReadInt32(), INT32_MIN);
  EXPECT_EQ(stream.ReadUInt32(), UINT32_MAX);
  EXPECT_EQ(stream.ReadInt64(), INT64_MIN);
  EXPECT_EQ(stream.ReadUInt64(), UINT64_MAX);
  EXPECT_TRUE(stream.ReadBool());
  EXPECT_FALSE(stream.ReadBool());
  const double negativeZero = stream.ReadDouble();
  // Negative zero compares equal to zero, so the sign bit is checked as well; a lost sign would
  // pass a plain comparison.
  EXPECT_TRUE(negativeZero == 0.0 && std::signbit(negativeZero));
  // NaN is unequal to itself, so an equality check would fail even on a correct read.
  EXPECT_TRUE(std::isnan(stream.ReadDouble()));
  EXPECT_EQ(stream.ReadDateTime().GetOLEDate(), 45000.75);
  EXPECT_TRUE(stream.ReadDateTime().IsNoDate());
  EXPECT_EQ(stream.ReadGUID(), kGuid);
  EXPECT_EQ(stream.ReadString(), std::string("OBJ\0START", 9));
  EXPECT_EQ(stream.ReadString(), "");
  EXPECT_EQ(stream.ReadWideString(), kWide);
  EXPECT_EQ(stream.ReadWideString(), u"");
  const ZrDataType::Binary expected = Pattern(3 * 1024 * 1024 + 17);
  const ZrDataType::Binary buffer = stream.ReadBinary();
  // Must stop the helper on a mismatch, as the memcmp below would otherwise read past the shorter
  // buffer.
  ASSERT_EQ(buffer.GetSize(), expected.GetSize());
  EXPECT_EQ(std::memcmp(buffer.GetData(), expected.GetData(), buffer.GetSize()), 0);
  EXPECT_EQ(stream.ReadBinary().GetSize(), 0u);
  // The stream is left at its end, so a caller that wants to check it again has to rewind first.
  EXPECT_FALSE(stream.HasMoreData());
}

// A way from a written stream to a read stream.
struct Route {
  const char* name;
  // Gets the folder in which a file route keeps its file; the memory routes ignore it.
  std::function<std::unique_ptr<ReadBlockStream>(const stream_test::ScratchFolder&)> run;
};

std::unique_ptr<WriteBlockStream> OverFile(const stream_test::ScratchFolder& folder, bool partial) {
  // A second call in the same folder opens the same file again, which the test of the old tail
  // depends on.
  auto file = ZrFileSystem::CreateWriteableFile(folder.Module("sample.stream"), ZrFileSystem::kCloseKeeps);
  return partial ? CreatePartialEncryptedSafeWriteBlockStream(std::move(file), 1, ZrEncryptor::kEncryptionPartial,
                                                              "0123456789ABCDEF")
                 : CreateSafeWriteBlockStream(std::move(file), 1);
}

std::unique_ptr<ReadBlockStream> FromFile(const stream_test::ScratchFolder& folder) {
  // Nothing is said here about how the file was written, so this one call has to open plain,
  // partly encrypted and sealed files alike.
  return GetReadBlockStreamFromFile(ZrFileSystem::CreateReadableFile(folder.Module("sample.stream")));
}

// The same content cut into buffers of odd sizes, so that items straddle
// buffer ends everywhere.
BinaryCollection Recut(const BinaryCollection& content) {
  Bytes all;
  for (const auto& buffer : content) all.insert(all.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
  BinaryCollection pieces;
  size_t at = 0;
  // The cuts start at 1, 2, 3 and 4 bytes, so even the 8-byte header of a plain stream is spread
  // over four buffers.
  for (size_t step = 1; at < all.size(); step = step % 23 + 1) {
    const size_t size = std::min(step, all.size() - at);
    pieces.emplace_back().Append(all.data() + at, size);
    at += size;
    if (at > 4096) step = all.size();  // the rest in one piece
  }
  pieces.emplace_back();  // an empty buffer at the end is harmless
  return pieces;
}

const Route kRoutes[] = {
    {"one buffer",
     [](const auto&) {
       auto stream = CreateSafeWriteBlockStream(nullptr, 1);
       WriteSample(*stream);
       return ConvertBinary2ReadBlockStream(stream->TakeContent());
     }},
    {"write stream to read stream",
     [](const auto&) {
       auto stream = CreateSafeWriteBlockStream(ZrContractMgr::ContractManagerInstance().CreateContract(u"test"), 1);
       WriteSample(*stream);
       return ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
     }},
    {"recut collection",
     [](const auto&) {
       auto stream = CreateSafeWriteBlockStream(nullptr, 1);
       WriteSample(*stream);
       return ConvertBinaryCollection2ReadBlockStream(Recut(stream->TakeContentCollection()));
     }},
    {"file",
     [](const auto& folder) {
       // The temporary writer is deleted at the end of this statement, which finishes the file
       // before the next line opens it.
       WriteSample(*OverFile(folder, false));
       return FromFile(folder);
     }},
    {"partly encrypted, memory",
     [](const auto&) {
       auto stream = CreatePartialEncryptedSafeWriteBlockStream(nullptr, 1, ZrEncryptor::kEncryptionPartialNoKey, "");
       WriteSample(*stream);
       return ConvertBinaryCollection2ReadBlockStream(Recut(stream->TakeContentCollection()));
     }},
    {"partly encrypted, file",
     [](const auto& folder) {
       WriteSample(*OverFile(folder, true));
       return FromFile(folder);
     }},
    {"sealed temporary file",
     [](const auto& folder) {
       // As with the other file routes, the stream lives only for this statement, so the file is
       // complete when it is read.
       WriteSample(*CreateSealedTemporaryWriteBlockStream(
           ZrFileSystem::CreateWriteableFile(folder.Module("sample.stream"), ZrFileSystem::kCloseKeeps)));
       return FromFile(folder);
     }},
};

TEST(BlockStreamRoundTrip, EveryItemKindOverEveryRoute) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    // Declared before the stream, so the stream, which may still be reading from the file, is
    // destroyed before the folder.
    stream_test::ScratchFolder folder;
    auto stream = route.run(folder);
    ExpectSample(*stream);
    stream->Rewind();
    ExpectSample(*stream);
  }
}

TEST(BlockStreamRoundTrip, ContentHandedOnReadsTheSame) {
  auto stream = CreatePartialEncryptedSafeWriteBlockStream(nullptr, 1, ZrEncryptor::kEncryptionPartial, "key");
  WriteSample(*stream);
  auto first = ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  BinaryCollection copy = first->GetContentCollection();
  // Has to come before the copy is moved into the second stream.
  EXPECT_EQ(first->GetTotalLength(), TotalSize(copy));
  auto second = ConvertBinaryCollection2ReadBlockStream(std::move(copy));
  ExpectSample(*second);
  // Taking the content empties the stream: its length drops to 0 and reads fail, while the taken
  // buffers still form a whole stream for the last check.
  BinaryCollection taken = second->TakeContentCollection();
  EXPECT_EQ(second->GetTotalLength(), 0u);
  EXPECT_THROW(second->ReadVersion(), ReadStreamException);
  ExpectSample(*ConvertBinaryCollection2ReadBlockStream(std::move(taken)));
}

// Block 1 { Int32, block 2 { }, block 3 { Int32, block 4 { Int32 } }, Int32 }, Int32
std::unique_ptr<ReadBlockStream> NestedBlocks() {
  auto stream = CreateSafeWriteBlockStream(nullptr, 1);
  stream->BeginBlock(1);
  stream->WriteInt32(10);
  stream->BeginBlock(2);
  stream->EndBlock();
  stream->BeginBlock(3);
  stream->WriteInt32(30);
  stream->BeginBlock(4);
  stream->WriteInt32(40);
  stream->EndBlock();
  stream->EndBlock();
  stream->WriteInt32(11);
  stream->EndBlock();
  stream->WriteInt32(99);
  // Every block was ended by hand, so the conversion below has none left to close.
  EXPECT_EQ(stream->GetBlockDepth(), 0u);
  return ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
}

TEST(BlockStreamRoundTrip, MoreDataAtEveryBlockBoundary) {
  auto stream = NestedBlocks();
  EXPECT_TRUE(stream->HasMoreData());
  EXPECT_EQ(stream->ReadBlockHeader(), 1);
  EXPECT_TRUE(stream->HasMoreData());
  EXPECT_EQ(stream->ReadInt32(), 10);
  EXPECT_TRUE(stream->HasMoreData());
  EXPECT_EQ(stream->ReadBlockHeader(), 2);
  EXPECT_FALSE(stream->HasMoreData());  // empty block
  stream->EndBlock();
  EXPECT_TRUE(stream->HasMoreData());
  EXPECT_EQ(stream->ReadBlockHeader(), 3);
  EXPECT_EQ(stream->ReadInt32(), 30);
  EXPECT_EQ(stream->ReadBlockHeader(), 4);
  EXPECT_EQ(stream->ReadInt32(), 40);
  // The answer is about the innermost open block: it is false here although 11 and 99 are still to
  // come further out.
  EXPECT_FALSE(stream->HasMoreData());
  stream->EndBlock();
  EXPECT_FALSE(stream->HasMoreData());
  stream->EndBlock();
  EXPECT_EQ(stream->ReadInt32(), 11);
  EXPECT_FALSE(stream->HasMoreData());
  // The read must not run over the end of the block and return 99, the next Int32 in the stream.
  EXPECT_THROW(stream->ReadInt32(), ReadStreamException);  // block 1 is at its end
  stream->EndBlock();
  EXPECT_EQ(stream->GetBlockDepth(), 0u);
  EXPECT_TRUE(stream->HasMoreData());
  EXPECT_EQ(stream->ReadInt32(), 99);
  EXPECT_FALSE(stream->HasMoreData());
  EXPECT_THROW(stream->ReadInt32(), ReadStreamException);  // the stream is at its end
}

TEST(BlockStreamRoundTrip, SkippedBlocksAndCloserAndRewind) {
  auto stream = NestedBlocks();
  {
    EXPECT_EQ(stream->ReadBlockHeader(), 1);
    // Made only after the header was read, since it stands for the block that is open at that
    // moment.
    AutoReadBlockStreamCloser closer(*stream);
    EXPECT_EQ(stream->ReadInt32(), 10);
    EXPECT_EQ(stream->ReadBlockHeader(), 2);
    // Destroyed before the outer closer, so block 2 ends first and block 1 after it; the other
    // order would not match the nesting.
    AutoReadBlockStreamCloser inner(*stream);
    // Both blocks are left here, skipping blocks 3 and 4 unread.
  }
  EXPECT_EQ(stream->GetBlockDepth(), 0u);
  EXPECT_EQ(stream->ReadInt32(), 99);

  stream->Rewind();
  EXPECT_EQ(stream->ReadBlockHeader(), 1);
  stream->EndBlock();  // skips everything inside at once
  EXPECT_EQ(stream->ReadInt32(), 99);

  stream->Rewind();
  {
    EXPECT_EQ(stream->ReadBlockHeader(), 1);
    AutoReadBlockStreamCloser closer(*stream);
    // The closer still runs at the end of this scope, with no block open. It must neither throw
    // nor move the stream, which by then stands behind 99.
    stream->EndBlock();  // already ended: the closer leaves the stream alone
    EXPECT_EQ(stream->ReadInt32(), 99);
  }
  EXPECT_FALSE(stream->HasMoreData());
}

TEST(BlockStreamRoundTrip, WrongKindFailsAndLeavesThePosition) {
  auto writer = CreateSafeWriteBlockStream(nullptr, 1);
  writer->WriteUInt32(7);
  writer->WriteWideString(u"text");
  auto stream = ConvertWriteBlockStream2ReadBlockStream(std::move(writer));
  const std::string text = stream_test::ExceptionText<ReadStreamException>([&] { stream->ReadInt32(); });
  // The offset is 8 because the first item follows directly on the 8-byte stream header.
  EXPECT_EQ(text, "The block stream holds a UInt32 at offset 8 where an Int32 is read.");
  EXPECT_THROW(stream->ReadBlockHeader(), ReadStreamException);
  EXPECT_EQ(stream->ReadUInt32(), 7u);
  // Narrow and wide texts are separate kinds with no conversion between them, and this failure too
  // leaves the item for the next read.
  EXPECT_THROW(stream->ReadString(), ReadStreamException);
  EXPECT_EQ(stream->ReadWideString(), u"text");
}

TEST(BlockStreamRoundTrip, MisuseIsRefused) {
  auto writer = CreateSafeWriteBlockStream(nullptr, 1);
  EXPECT_THROW(writer->EndBlock(), SerializationException);
  writer->BeginBlock(5);  // left open: finishing ends it
  auto stream = ConvertWriteBlockStream2ReadBlockStream(std::move(writer));
  // The block exists in the stream, but its header has not been read yet, so the reader has
  // nothing to end.
  EXPECT_THROW(stream->EndBlock(), SerializationException);
  EXPECT_EQ(stream->ReadBlockHeader(), 5);
  EXPECT_FALSE(stream->HasMoreData());

  auto finished = CreateSafeWriteBlockStream(nullptr, 1);
  finished->Finish();
  EXPECT_THROW(finished->WriteInt32(1), WriteStreamException);
  EXPECT_THROW(CreateSafeWriteBlockStream(nullptr, 2), SerializationException);
}

TEST(BlockStreamRoundTrip, FileStreamCutsAnOldTailAndFinishesWhenDeleted) {
  stream_test::ScratchFolder folder;
  {
    auto stream = OverFile(folder, false);
    // Makes the file longer than the next stream: 8 + 5 + 100000 + 13 = 100026 bytes.
    stream->WriteBinary(Pattern(100000));
  }
  {
    // Deleted with a block still open and without Finish: still a whole stream.
    auto stream = OverFile(folder, false);
    stream->BeginBlock(7);
    stream->WriteInt32(1);
  }
  auto stream = FromFile(folder);
  // The second stream has only 8 + 3 + 5 + 9 + 13 = 38 bytes. Had the old tail stayed, the file
  // size would still be 100026 and differ from the stream's length.
  EXPECT_EQ(stream->GetTotalLength(), std::filesystem::file_size(folder.Native("sample.stream")));
  EXPECT_EQ(stream->ReadBlockHeader(), 7);
  EXPECT_EQ(stream->ReadInt32(), 1);
  stream->EndBlock();
  EXPECT_FALSE(stream->HasMoreData());
}

TEST(BlockStreamRoundTrip, MemoryContractAccountsAndRefuses) {
  auto contract = ZrContractMgr::ContractManagerInstance().CreateContract(u"cache - hashtable");
  {
    auto stream = CreateSafeWriteBlockStream(contract, 1);
    stream->WriteBinary(Pattern(2 * 1024 * 1024));
    EXPECT_GE(contract->GetReserved(), 2u * 1024 * 1024);
    auto reader = ConvertWriteBlockStream2ReadBlockStream(std::move(stream), contract);
    // Equality shows that the writer's reservation is gone and only the content held by the reader
    // is still counted, not both.
    EXPECT_EQ(contract->GetReserved(), reader->GetTotalLength());
  }
  EXPECT_EQ(contract->GetReserved(), 0u);

  auto stream = CreateSafeWriteBlockStream(contract, 1);
  stream->WriteInt32(1);
  // Starts after the stream was made and its first item written, so the refusal hits a stream
  // already in use. It lasts to the end of the test and so covers the new stream below as well.
  ZrContractMgr::ScopedRefusal refusal;
  const std::string text = stream_test::ExceptionText<WriteStreamException>([&] { stream->WriteBinary(Pattern(100000)); });
  EXPECT_NE(text.find("The memory contract 'cache - hashtable' refused"), std::string::npos) << text;
  // The cut buffer is not passed off as a whole stream.
  EXPECT_THROW(stream->WriteInt32(2), WriteStreamException);
  // Taking the content must fail too, or a caller could pass on a stream that lacks the refused
  // buffer.
  EXPECT_THROW(stream->TakeContent(), WriteStreamException);
  // Caught by hand rather than with EXPECT_THROW because the error code is checked as well as the
  // type.
  try {
    CreateSafeWriteBlockStream(contract, 1);
    ADD_FAILURE() << "a refused contract made a stream";
  } catch (const WriteStreamException& refused) {
    EXPECT_EQ(static_cast<HRESULT>(refused.GetID()), E_OUTOFMEMORY);
  }
}

}  // namespace

TEST(BlockStreamRoundTrip, FilesAroundTheReadWindowsSizesReadBack) {
  // Half a window and more is read into a whole one; more than a window is
  // read in windows when plain, whole when masked; 8 MiB buffers stay in
  // the file. Each file holds one buffer and a Bool after it.
  stream_test::ScratchFolder folder;
  // Held as uint64_t so that all sizes in the braced list below have one type, which the loop over
  // it needs.
  constexpr uint64_t kWindow = kFileWindow;
  for (const bool partial : {false, true}) {
    // Bytes in the file besides the buffer's own: the header, 8 or 56, then 5 for the buffer's tag
    // and length, 2 for the Bool and 13 for the trailer. That is 28 plain and 76 masked, so a
    // masked file of 1000 bytes would hold a buffer of 924.
    const uint64_t overhead = (partial ? 56 : 8) + 5 + 2 + 13;
    // The extra 100 bytes in the last size exceed both overheads, so the buffer itself passes 8
    // MiB, by 72 bytes plain and 24 masked.
    for (const uint64_t fileSize : {kWindow / 2 - 1, kWindow / 2, kWindow, kWindow + 1, (uint64_t{8} << 20) + 100}) {
      SCOPED_TRACE(testing::Message() << (partial ? "masked " : "plain ") << fileSize);
      const auto size = static_cast<size_t>(fileSize - overhead);
      {
        auto stream = OverFile(folder, partial);
        stream->WriteBinary(Pattern(size));
        stream->WriteBool(true);
      }
      // Guards the overhead sum: were it off, the files would miss the intended sizes and the
      // window edges would go untested.
      ASSERT_EQ(std::filesystem::file_size(folder.Native("sample.stream")), fileSize);
      auto stream = FromFile(folder);
      // The length leaves out the 48 bytes by which the masked header is longer, 56 - 8.
      EXPECT_EQ(stream->GetTotalLength(), partial ? fileSize - 48 : fileSize);
      ZrDataType::Binary read(size);
      stream->ReadBinaryInto(read.GetData(), read.GetSize());
      EXPECT_EQ(std::memcmp(read.GetData(), Pattern(size).GetData(), size), 0);
      // Reading the Bool correctly shows that the position ended up exactly behind the large
      // buffer.
      EXPECT_TRUE(stream->ReadBool());
      EXPECT_FALSE(stream->HasMoreData());
    }
  }
}
