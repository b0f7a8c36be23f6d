// The file objects: chunked transfers, positions, sizes, lines, close modes,
// the same-file test and the opening failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "platform/base/message.h"
#include "platform/base/total_timer.h"
#include "platform/base/utf.h"
#include "platform/datatype/binary.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/io_observer.h"
#include "platform/win32/last_error.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;
using ZrFileSystem::CreateReadableFile;
using ZrFileSystem::CreateWriteableFile;

std::string U8(std::u16string_view text) { return ZrBase::WideCharToUTF8(text); }

// Records every transfer; optionally fails or shortens the n-th one.
class RecordingObserver : public ZrWin32::IoObserver {
 public:
  // The request is recorded before the outcome is chosen, so a failed or shortened call is listed
  // too. Reads and writes share one counter, and whatever is not a write is listed as a read.
  ZrWin32::IoOutcome OnTransfer(ZrWin32::IoCall call, uint64_t requested) override {
    (call == ZrWin32::IoCall::Write ? writes : reads).push_back(requested);
    return ++calls == interfereAt ? outcome : ZrWin32::IoOutcome{};
  }
  std::vector<uint64_t> writes;
  std::vector<uint64_t> reads;
  size_t calls = 0;
  // Counts from 1, because calls is incremented before the comparison. The default 0 therefore
  // never matches and the observer only records.
  size_t interfereAt = 0;
  ZrWin32::IoOutcome outcome;
};

// The first term repeats every 256 bytes. The second shifts it, so data from a wrong chunk is
// noticed: byte 0 is 0, while byte 0x100000 is 0 + 4177, cut to 81.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return bytes;
}

using FileObjectTest = FilesystemTest;

TEST_F(FileObjectTest, TransfersSplitIntoMebibyteChunks) {
  const std::vector<uint8_t> data = Pattern(0x280000);  // 2.5 MiB
  RecordingObserver observer;
  {
    // Declared before the writer and reader, so it is destroyed after them and also sees transfers
    // made by their destructors. The observer itself lives outside the block, for the checks that
    // follow.
    ZrWin32::ScopedIoObserver installed(observer);
    auto writer = CreateWriteableFile(D(u"big"), ZrFileSystem::kCloseKeeps);
    writer->Write(data.data(), 0);
    writer->WriteString("", 0);
    // Empty writes must not reach the system call, or a 0 would stand in front of the chunk sizes
    // compared at the end.
    EXPECT_TRUE(observer.writes.empty());
    writer->Write(data.data(), data.size());
    EXPECT_EQ(writer->GetSize(), static_cast<int64_t>(data.size()));
    writer->Close();
    EXPECT_GT(writer->GetIOTimer().GetCount(), 0u);

    std::vector<uint8_t> back(data.size());
    auto reader = CreateReadableFile(D(u"big"));
    reader->Read(back.data(), 0);
    EXPECT_TRUE(observer.reads.empty());
    reader->Read(back.data(), back.size());
    EXPECT_EQ(back, data);
  }
  const std::vector<uint64_t> chunks = {0x100000, 0x100000, 0x80000};
  EXPECT_EQ(observer.writes, chunks);
  EXPECT_EQ(observer.reads, chunks);
}

// A writer that starts the disk on what it wrote every few megabytes splits
// its writes there: the file holds the same bytes, and no system call carries
// more than 1 MiB, whatever the pieces the caller writes.
TEST_F(FileObjectTest, WritingBackAsWrittenKeepsTheBytesAndTheChunks) {
  const std::vector<uint8_t> data = Pattern((uint64_t{20} << 20) + 12345);
  // One round adds up to exactly 16 MiB, since 7 + 5 + 1 - 13 is 0, but most pieces begin off a
  // MiB boundary. The second round gets to 19 MiB + 12 bytes, and its 8 MiB piece is then cut to
  // the 1060909 bytes left.
  const size_t pieces[] = {7, (size_t{3} << 20) + 5, size_t{8} << 20, 1, (size_t{5} << 20) - 13};
  RecordingObserver observer;
  {
    ZrWin32::ScopedIoObserver installed(observer);
    auto writer = CreateWriteableFile(D(u"streamed"), ZrFileSystem::kCloseKeeps);
    writer->StartWriteBackAsWritten();
    size_t done = 0;
    for (size_t n = 0; done < data.size(); ++n) {
      const size_t piece = std::min(pieces[n % std::size(pieces)], data.size() - done);
      writer->Write(data.data() + done, piece);
      done += piece;
    }
    writer->Flush();
    writer->Close();
  }
  // The start value fixes the type accumulate adds in. A plain 0 would make it int.
  EXPECT_EQ(std::accumulate(observer.writes.begin(), observer.writes.end(), uint64_t{0}), data.size());
  EXPECT_LE(*std::max_element(observer.writes.begin(), observer.writes.end()), uint64_t{0x100000});
  std::vector<uint8_t> back(data.size());
  auto reader = CreateReadableFile(D(u"streamed"));
  // Must hold before going on, as reading more bytes than the file has would throw below.
  ASSERT_EQ(reader->GetSize(), static_cast<int64_t>(data.size()));
  reader->Read(back.data(), back.size());
  EXPECT_EQ(back, data);
}

TEST_F(FileObjectTest, FailedAndShortTransfersNameTheByteCount) {
  struct Case {
    ZrWin32::IoOutcome outcome;
    uint64_t expectedCount;
    bool withCause;
  };
  const Case cases[] = {
      {{ZrWin32::ERROR_DISK_FULL, UINT64_MAX}, 0x100000, true},  // second chunk fails: its size
      {{0, 0x100000 - 100}, 100, false},                         // second chunk short: the missing count
  };
  for (const Case& c : cases) {
    RecordingObserver observer;
    // The 2 MiB written below make two chunks, so the second call is the last one, and the first
    // has already gone through.
    observer.interfereAt = 2;
    observer.outcome = c.outcome;
    ZrWin32::ScopedIoObserver installed(observer);
    auto writer = CreateWriteableFile(D(u"w"), ZrFileSystem::kCloseKeeps);
    const std::vector<uint8_t> data = Pattern(0x200000);
    try {
      writer->Write(data.data(), data.size());
      // Records the failure without leaving the test, so the remaining case still runs. FAIL would
      // return.
      ADD_FAILURE() << "no exception";
    } catch (const ZrBase::Message& failure) {
      EXPECT_EQ(failure.GetDomain(), ZrBase::MESSAGE_DOMAIN_SERVER);
      EXPECT_EQ(failure.GetID(), 0x12345678u);
      const std::string text = U8(failure.GetText());
      EXPECT_NE(text.find(std::to_string(c.expectedCount)), std::string::npos) << text;
      EXPECT_NE(text.find(U8(D(u"w"))), std::string::npos) << text;
      // An ASSERT, because the cause is dereferenced next. A short transfer carries no system
      // error, hence no cause.
      ASSERT_EQ(failure.GetCause() != nullptr, c.withCause);
      if (c.withCause) {
        EXPECT_EQ(failure.GetCause()->GetID(), ZrWin32::ERROR_DISK_FULL);
      }
    }
  }
}

TEST_F(FileObjectTest, ShortReadAtEndReportsMissingBytes) {
  WriteNative("ten", "0123456789");
  auto reader = CreateReadableFile(D(u"ten"));
  reader->SetPosition(6);
  char buffer[10];
  try {
    // From position 6 only 4 of the 10 bytes exist, so 6 are missing. The message is searched for
    // the number with spaces around it, so that a 6 inside another number or the path doesn't
    // count.
    reader->Read(buffer, 10);
    FAIL() << "no exception";
  } catch (const ZrBase::Message& failure) {
    EXPECT_EQ(failure.GetCause(), nullptr);
    EXPECT_NE(U8(failure.GetText()).find(" 6 "), std::string::npos) << U8(failure.GetText());
  }
}

TEST_F(FileObjectTest, PositionsSizeTruncateAndInt32) {
  WriteNative("hundred", std::string(100, 'x'));
  auto writer = CreateWriteableFile(D(u"hundred"), ZrFileSystem::kCloseKeeps);
  EXPECT_EQ(writer->GetPosition(), 0);
  writer->Write("0123456789", 10);
  EXPECT_EQ(writer->GetSize(), 100);  // opening never truncates
  EXPECT_EQ(ReadNative("hundred"), "0123456789" + std::string(90, 'x'));

  const int32_t value = -2023406815;  // 0x87654321
  // The integer fills bytes 20 to 23 and leaves the position at 24. Moving back 2 gives 22, where
  // Truncate cuts, so only the low two bytes, 0x21 and 0x43, remain in the file.
  writer->SetPosition(20);
  writer->WriteInt32(value);
  writer->MovePosition(-2);
  EXPECT_EQ(writer->GetPosition(), 22);
  writer->Truncate();
  EXPECT_EQ(writer->GetSize(), 22);
  EXPECT_EQ(writer->SetPositionToEnd(), 22);
  EXPECT_THROW(writer->SetPosition(-1), ZrBase::Message);
  writer->Close();
  EXPECT_EQ(ReadNative("hundred").substr(20), std::string("\x21\x43", 2));

  writer = CreateWriteableFile(D(u"int"), ZrFileSystem::kCloseKeeps);
  writer->WriteInt32(value);
  writer->Close();
  // The low byte comes first. The length is given so that exactly four bytes are compared.
  EXPECT_EQ(ReadNative("int"), std::string("\x21\x43\x65\x87", 4));
  auto reader = CreateReadableFile(D(u"int"));
  int32_t back = 0;
  reader->ReadInt32(back);
  EXPECT_EQ(back, value);
  EXPECT_THROW(writer->Write("x", 1), ZrBase::Message);  // after Close
}

TEST_F(FileObjectTest, ReadLineAndReadAvailable) {
  // The length 8 is needed because the text contains a zero byte, at offset 5, where a plain
  // literal would end.
  WriteNative("lines", std::string("ab\ncd\0ef", 8));
  auto reader = CreateReadableFile(D(u"lines"));
  ZrDataType::Binary buffer(64);
  auto text = [&buffer] { return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()); };
  reader->ReadLine(buffer);
  EXPECT_EQ(text(), "ab\n");
  EXPECT_EQ(reader->GetPosition(), 3);
  reader->ReadLine(buffer);
  EXPECT_EQ(text(), "cd");  // a zero byte ends the line and is not consumed
  // The position already stands on the zero byte, so the line is empty and the position stays at
  // 5. A caller has to step over the byte itself to get further.
  reader->ReadLine(buffer);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(reader->GetPosition(), 5);

  reader->SetPosition(1);
  reader->ReadAvailable(buffer, 3);
  EXPECT_EQ(text(), "b\nc");
  // A limit of 0 means everything up to the end, zero bytes included. At the end of the file the
  // result is an empty buffer, where Read would throw.
  reader->ReadAvailable(buffer, 0);
  EXPECT_EQ(text(), std::string("d\0ef", 4));
  reader->ReadAvailable(buffer, 0);
  EXPECT_EQ(buffer.GetSize(), 0u);
}

// The mode takes effect when a writer is destroyed without Close. An explicit Close keeps the
// content under the emptying and deleting modes too, as the last two cases show.
TEST_F(FileObjectTest, CloseModes) {
  struct Case {
    int32_t mode;
    bool closeFirst;
    bool exists;
    std::string content;
  };
  const Case cases[] = {
      {ZrFileSystem::kCloseEmpties, false, true, ""},
      {ZrFileSystem::kCloseDeletes, false, false, ""},
      {ZrFileSystem::kCloseKeeps, false, true, "data"},
      {ZrFileSystem::kCloseEmpties, true, true, "data"},
      {ZrFileSystem::kCloseDeletes, true, true, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.closeFirst ? " after Close" : ""));
    {
      // Lives in its own block so that its destructor has run before the file is inspected.
      auto writer = CreateWriteableFile(D(u"closing"), c.mode);
      writer->Write("data", 4);
      if (c.closeFirst) writer->Close();
    }
    EXPECT_EQ(ExistsNative("closing"), c.exists);
    if (c.exists) {
      EXPECT_EQ(ReadNative("closing"), c.content);
    }
    // Opening does not truncate, so a file left by one case would be carried into the next.
    // Removing a file that is already gone is not an error.
    std::filesystem::remove(scratch_.Native("closing"));
  }
}

TEST_F(FileObjectTest, SameFileAtPath) {
  WriteNative("a", "a");
  WriteNative("b", "b");
  auto reader = CreateReadableFile(D(u"a"));
  ZrBase::Message errors;
  EXPECT_TRUE(reader->IsSameFileAtPath(&errors));

  std::filesystem::rename(scratch_.Native("a"), scratch_.Native("moved"));
  // The open file has moved and nothing is at the old path. That is an answer, not an error, so
  // errors stays empty.
  EXPECT_FALSE(reader->IsSameFileAtPath(&errors));
  EXPECT_TRUE(errors.IsEmpty());

  std::filesystem::rename(scratch_.Native("b"), scratch_.Native("a"));
  // Now the path exists again but leads to another file, so comparing names alone would wrongly
  // say yes. GetName still gives the path used for opening.
  EXPECT_FALSE(reader->IsSameFileAtPath(&errors));
  EXPECT_TRUE(errors.IsEmpty());
  EXPECT_EQ(U8(reader->GetName()), U8(D(u"a")));
}

TEST_F(FileObjectTest, OpeningAMissingFileForReading) {
  try {
    CreateReadableFile(D(u"missing"));
    FAIL() << "no exception";
  } catch (const ZrBase::MessageException& failure) {
    EXPECT_EQ(failure.GetDomain(), ZrBase::MESSAGE_DOMAIN_UNKNOWN);
    EXPECT_EQ(failure.GetID(), ZrWin32::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(U8(failure.GetText()), "ZrFileSystem::ReadableFileImpl::ReadableFileImpl: ::CreateFileW failed for '" +
                                         U8(D(u"missing")) + "'.\n" +
                                         U8(ZrBase::GetSystemErrorDescription(ZrWin32::ERROR_FILE_NOT_FOUND)));
  }
  try {
    // A writer creates a missing file but not missing folders, and the error code differs from
    // that of a missing file.
    CreateWriteableFile(D(u"no\\such\\folder"), ZrFileSystem::kCloseKeeps);
    FAIL() << "no exception";
  } catch (const ZrBase::MessageException& failure) {
    EXPECT_EQ(failure.GetID(), ZrWin32::ERROR_PATH_NOT_FOUND);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(U8(failure.GetText()).rfind("ZrFileSystem::WriteableFileImpl::WriteableFileImpl: ", 0), 0u);
  }
}

}  // namespace
