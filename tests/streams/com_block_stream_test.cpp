// The COM adapters: the items through status codes, attach and detach, the
// slots callers address by position, and failures as codes with a text.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/serialization/com_block_stream.h"
#include "tests/streams/stream_test_support.h"

namespace {

using namespace ZrSerialization;
using ZrCOM::ComPtr;

// The vtable slot of a virtual member function (Itanium C++ ABI: the pointer
// holds 1 + the slot's byte offset).
template <class F>
size_t SlotOf(F member) {
  // A pointer to a virtual member takes two machine words here, the slot code and a this
  // adjustment. Copying only sizeof bits takes the first word and leaves the adjustment out.
  uintptr_t bits = 0;
  std::memcpy(&bits, &member, sizeof bits);
  // With 8-byte pointers, the method in slot 3 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8 gives
  // 3 again.
  return (bits - 1) / sizeof(void*);
}

// Slots 0 to 2 belong to IUnknown, so the first method of each interface has to land in slot 3. A
// virtual method added, removed or moved ahead of Attach shifts the later numbers and breaks
// callers that address the table by position.
TEST(ComBlockStream, AttachAndDetachSitWhereCallersExpectThem) {
  EXPECT_EQ(SlotOf(&ICLYRWriteBlockStream::WriteInt8), 3u);
  EXPECT_EQ(SlotOf(&ICLYRWriteBlockStream::Attach), 32u);
  EXPECT_EQ(SlotOf(&ICLYRWriteBlockStream::Detach), 33u);
  EXPECT_EQ(SlotOf(&ICLYRReadBlockStream::ReadInt8), 3u);
  EXPECT_EQ(SlotOf(&ICLYRReadBlockStream::Attach), 35u);
  EXPECT_EQ(SlotOf(&ICLYRReadBlockStream::Detach), 36u);
}

TEST(ComBlockStream, ItemsRoundTripThroughTheAdapters) {
  auto native = CreateSafeWriteBlockStream(nullptr, 1);
  ComPtr<ICLYRWriteBlockStream> writer;
  ASSERT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(writer.Receive()), S_OK);
  // Attach gets a raw pointer while the unique_ptr keeps ownership, which is why the test can
  // still move the stream away further down.
  ASSERT_EQ(writer->Attach(native.get()), S_OK);
  const GUID guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  const uint8_t bytes[3] = {9, 8, 7};
  // U+1F600 lies outside the 16-bit range and takes a surrogate pair, so the round trip also
  // covers text whose unit count differs from its character count.
  ZrCOM::Bstr text(u"name \U0001F600");
  EXPECT_EQ(writer->BeginBlock(1000), S_OK);
  EXPECT_EQ(writer->WriteInt8(-5), S_OK);
  EXPECT_EQ(writer->WriteUInt8(250), S_OK);
  EXPECT_EQ(writer->WriteInt16(-300), S_OK);
  EXPECT_EQ(writer->WriteUInt16(60000), S_OK);
  EXPECT_EQ(writer->WriteInt(-7), S_OK);
  EXPECT_EQ(writer->WriteUInt(7), S_OK);
  // Neither this value nor the next would survive a narrower path: -(2^40) needs more than 32
  // bits, and 2^63 is one above the largest signed 64-bit value.
  EXPECT_EQ(writer->WriteInt64(-(int64_t{1} << 40)), S_OK);
  EXPECT_EQ(writer->WriteUInt64(uint64_t{1} << 63), S_OK);
  EXPECT_EQ(writer->WriteDouble(2.5), S_OK);
  EXPECT_EQ(writer->WriteBool(VARIANT_TRUE), S_OK);
  EXPECT_EQ(writer->WriteBool(VARIANT_FALSE), S_OK);
  EXPECT_EQ(writer->WriteDateTime(45000.5), S_OK);
  EXPECT_EQ(writer->WriteGUID(&guid), S_OK);
  EXPECT_EQ(writer->WriteString(text.Get()), S_OK);
  EXPECT_EQ(writer->WriteString(nullptr), S_OK);  // a null BSTR is the empty text
  EXPECT_EQ(writer->WriteNarrowString("OBJ_START"), S_OK);
  EXPECT_EQ(writer->WriteBinary(bytes, sizeof bytes), S_OK);
  EXPECT_EQ(writer->EndBlock(), S_OK);
  ULONGLONG length = 0;
  EXPECT_EQ(writer->GetLength(&length), S_OK);
  EXPECT_EQ(length, native->GetLength());
  // Detach hands back the very pointer that was attached. The unique_ptr still owns it, so back
  // must not be deleted.
  WriteBlockStream* back = nullptr;
  EXPECT_EQ(writer->Detach(&back), S_OK);
  EXPECT_EQ(back, native.get());
  EXPECT_EQ(writer->WriteInt(1), E_UNEXPECTED);  // nothing attached any more

  // The move empties native, so every comparison with it has to come before this line. The writer
  // is already detached and keeps no pointer to the moved stream.
  auto stream = ConvertWriteBlockStream2ReadBlockStream(std::move(native));
  ComPtr<ICLYRReadBlockStream> reader;
  ASSERT_EQ(ZrCOMSerialization::CreateReadBlockStreamInstance(reader.Receive()), S_OK);
  ASSERT_EQ(reader->Attach(stream.get()), S_OK);
  USHORT id = 0;
  int8_t i8 = 0;
  BYTE u8 = 0;
  SHORT i16 = 0;
  USHORT u16 = 0;
  LONG i32 = 0;
  ULONG u32 = 0;
  LONGLONG i64 = 0;
  ULONGLONG u64 = 0;
  double d = 0;
  // yes and no start at the opposite of what they should receive, so a read that returns S_OK
  // without storing anything is noticed.
  VARIANT_BOOL yes = 0, no = -1, more = 0;
  DATE date = 0;
  GUID readGuid{};
  ULONG size = 0;
  // The items have to be read in the order and with the types they were written in, since the
  // stream records types and refuses a mismatch.
  EXPECT_EQ(reader->ReadBlockHeader(&id), S_OK);
  EXPECT_EQ(id, 1000);
  EXPECT_EQ(reader->ReadInt8(&i8), S_OK);
  EXPECT_EQ(reader->ReadUInt8(&u8), S_OK);
  EXPECT_EQ(reader->ReadInt16(&i16), S_OK);
  EXPECT_EQ(reader->ReadUInt16(&u16), S_OK);
  EXPECT_EQ(reader->ReadInt(&i32), S_OK);
  EXPECT_EQ(reader->ReadUInt(&u32), S_OK);
  EXPECT_EQ(reader->ReadInt64(&i64), S_OK);
  EXPECT_EQ(reader->ReadUInt64(&u64), S_OK);
  EXPECT_EQ(reader->ReadDouble(&d), S_OK);
  EXPECT_EQ(reader->ReadBool(&yes), S_OK);
  EXPECT_EQ(reader->ReadBool(&no), S_OK);
  EXPECT_EQ(reader->ReadDateTime(&date), S_OK);
  EXPECT_EQ(reader->ReadGUID(&readGuid), S_OK);
  EXPECT_EQ((std::tuple{i8, u8, i16, u16, i32, u32, i64, u64, d, yes, no, date}),
            (std::tuple{int8_t{-5}, BYTE{250}, SHORT{-300}, USHORT{60000}, LONG{-7}, ULONG{7},
                        -(LONGLONG{1} << 40), ULONGLONG{1} << 63, 2.5, VARIANT_TRUE, VARIANT_FALSE, 45000.5}));
  EXPECT_EQ(readGuid, guid);
  ZrCOM::Bstr readText, empty, narrow;
  EXPECT_EQ(reader->ReadString(readText.Receive()), S_OK);
  EXPECT_EQ(readText, text);
  EXPECT_EQ(reader->ReadString(empty.Receive()), S_OK);
  // A null BSTR was written, but what comes back is an allocated string of length 0, so readers
  // need not tell null from empty.
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(reader->ReadNarrowString(narrow.Receive()), S_OK);
  EXPECT_EQ(narrow.View(), u"OBJ_START");
  EXPECT_EQ(reader->GetBinarySize(&size), S_OK);
  EXPECT_EQ(size, 3u);
  uint8_t small[2];
  // The refused call leaves the item in place: the next ReadBinary, given the right size of 3,
  // still gets all the bytes.
  EXPECT_EQ(reader->ReadBinary(small, sizeof small), E_INVALIDARG);  // not its size
  uint8_t readBytes[3] = {};
  EXPECT_EQ(reader->ReadBinary(readBytes, size), S_OK);
  EXPECT_EQ(std::memcmp(readBytes, bytes, 3), 0);
  // The block is still open here, and the answer is already false once its last item has been
  // read.
  EXPECT_EQ(reader->HasMoreData(&more), S_OK);
  EXPECT_EQ(more, VARIANT_FALSE);
  EXPECT_EQ(reader->EndBlock(), S_OK);
  EXPECT_EQ(reader->Rewind(), S_OK);
  EXPECT_EQ(reader->HasMoreData(&more), S_OK);
  EXPECT_EQ(more, VARIANT_TRUE);
  ULONGLONG total = 0;
  EXPECT_EQ(reader->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, stream->GetTotalLength());
}

TEST(ComBlockStream, FailuresAreCodesWithATextAndNeverDeleteTheStream) {
  auto native = CreateSafeWriteBlockStream(nullptr, 1);
  // A single UInt32 outside any block is enough to provoke both a type mismatch and a misplaced
  // EndBlock.
  native->WriteUInt32(7);
  auto stream = ConvertWriteBlockStream2ReadBlockStream(std::move(native));
  {
    ComPtr<ICLYRReadBlockStream> reader;
    ASSERT_EQ(ZrCOMSerialization::CreateReadBlockStreamInstance(reader.Receive()), S_OK);
    LONG value = 0;
    EXPECT_EQ(reader->ReadInt(&value), E_UNEXPECTED);
    reader->Attach(stream.get());
    // The null pointer is reported ahead of the type mismatch that the same item causes on the
    // next line.
    EXPECT_EQ(reader->ReadInt(nullptr), E_POINTER);
    EXPECT_EQ(reader->ReadInt(&value), kReadFault);
    ComPtr<IErrorInfo> info;
    // The error object is fetched straight after the failed read, before another failing call can
    // put its own text there.
    ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
    ZrCOM::Bstr description;
    info->GetDescription(description.Receive());
    EXPECT_EQ(description.View(), u"The block stream holds a UInt32 at offset 8 where an Int32 is read.");
    // No block was ever begun on this stream, so ending one is misuse and not a read fault.
    EXPECT_EQ(reader->EndBlock(), kStreamMisuse);
    EXPECT_EQ(reader->Reserved30(), E_NOTIMPL);
    // Released while attached: the stream stays the caller's.
  }
  // This proves two things: the released adapter did not delete the stream, and the failed ReadInt
  // calls did not move past the item.
  EXPECT_EQ(stream->ReadUInt32(), 7u);
  EXPECT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(nullptr), E_POINTER);
}

}  // namespace
