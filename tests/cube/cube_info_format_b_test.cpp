// The cube-info file record on the native block streams.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "CubeServer/cube/cube_info.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"
#include "tests/support/cube_info_sample.h"
#include "tests/support/cube_info_statistics_fake.h"

namespace {

using cube_info_test::ExpectSameFields;
using cube_info_test::NewCubeInfo;
using cube_info_test::SampleRecord;
using ZrCOMShared::CubeInfoRecord;
using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

// Takes the writer over, so nothing can be added to a record once it has been turned into a stream
// for reading.
std::unique_ptr<ReadBlockStream> ReadBack(std::unique_ptr<WriteBlockStream> stream) {
  return ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
}

std::unique_ptr<WriteBlockStream> NewStream() { return ZrSerialization::CreateSafeWriteBlockStream(nullptr); }

// How a hand-written record departs from what the writer makes.
struct Departure {
  // The id that the reader accepts for the record's block. With 999 it returns E_UNEXPECTED.
  uint16_t blockId = 1000;
  // When empty, the true number of ids is written. A value replaces only the count, while the ids
  // that follow stay those of the record.
  std::optional<int32_t> localeCount;
  int32_t statisticsFlag = 0;  // never followed by a statistics block
};

Departure BlockId(uint16_t id) {
  Departure departure;
  departure.blockId = id;
  return departure;
}
Departure LocaleCount(int32_t count) {
  Departure departure;
  departure.localeCount = count;
  return departure;
}
Departure StatisticsFlag(int32_t flag) {
  Departure departure;
  departure.statisticsFlag = flag;
  return departure;
}

// Writes the record's items 1 to `lastItem` of the layout, as an older or a
// damaged writer would. Item 17 is the list of ids.
std::unique_ptr<ReadBlockStream> RecordUpTo(const CubeInfoRecord& r, int lastItem, const Departure& departure = {}) {
  auto s = NewStream();
  s->BeginBlock(departure.blockId);
  // The array starts at 0, so items[i] writes item i + 1. The functions capture by reference,
  // which holds because they run only in the loop below, while the stream and the arguments are
  // alive. An item without a write of its own keeps its place so that the numbers go on matching
  // the layout.
  const std::function<void()> items[] = {
      [&] { s->WriteGUID(r.cubeInstanceId); },
      [&] { s->WriteGUID(r.dataVersionId); },
      [&] { s->WriteInt32(r.lastUpdateJobId); },
      [&] { s->WriteGUID(r.definitionId); },
      [&] { s->WriteGUID(r.definitionVersionId); },
      [&] { s->WriteInt32(static_cast<int32_t>(r.status)); },
      [&] { s->WriteInt32(r.persistedSizeKB); },
      [&] { s->WriteInt32(r.totalHitCount); },
      [&] { s->WriteDateTime(r.creationTime); },
      [&] { s->WriteDateTime(r.updateTime); },
      [&] { s->WriteWideString(r.name); },
      [&] { s->WriteWideString(r.cubeFilePath); },
      [&] { s->WriteWideString(r.promptDetails.View()); },
      [&] { s->WriteWideString(r.serverName); },
      [&] { s->WriteWideString(r.ownerName.View()); },
      [&] { s->WriteInt32(departure.localeCount.value_or(static_cast<int32_t>(r.localeIds.size()))); },
      [&] {
        for (int32_t id : r.localeIds) s->WriteInt32(id);
      },
      [&] { r.user.SaveObj(*s); },
      [&] { s->WriteGUID(r.relatedObjectId); },
      [&] { s->WriteDateTime(r.lastHitTime); },
      [&] { s->WriteInt32(departure.statisticsFlag); },
      [] {},  // 22: no statistics block
      [&] { s->WriteGUID(r.ownerId); },
      [&] { s->WriteInt32(static_cast<int32_t>(r.count1)); },
      [&] { s->WriteInt32(static_cast<int32_t>(r.count2)); },
      [&] { s->WriteBool(r.definitionFlag); },
      [&] { s->WriteInt32(static_cast<int32_t>(r.count1 >> 32)); },
      [&] { s->WriteInt32(static_cast<int32_t>(r.count2 >> 32)); },
  };
  // lastItem may run from 0, an empty block, to 28, the full record. The block is closed in either
  // case, so a short record ends cleanly at its block end.
  for (int i = 0; i < lastItem; ++i) items[i]();
  s->EndBlock();
  return ReadBack(std::move(s));
}

class CubeInfoFormatBTest : public ::testing::Test {
 protected:
  // Sends a record through the real writer and a full read into info_. The target is not reset
  // first, so fields that are not stored keep what info_ held before.
  CubeInfoRecord Written(const CubeInfoRecord& record) {
    auto source = NewCubeInfo();
    source->SetRecord(record);
    auto stream = NewStream();
    EXPECT_EQ(source->WriteCubeInfoRecord(*stream), S_OK);
    auto read = ReadBack(std::move(stream));
    EXPECT_EQ(info_->ReadCubeInfoRecord(*read, false), S_OK);
    return info_->GetRecord();
  }

  cube_info_test::ScopedStatisticsFactory factory_;
  // The reading side, shared by the steps of a test. Tests that need a known starting point call
  // SetRecord on it first.
  ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>> info_ = NewCubeInfo();
};

TEST_F(CubeInfoFormatBTest, RoundTripsEveryFieldWithAndWithoutStatistics) {
  CubeInfoRecord expected = SampleRecord();
  CubeInfoRecord read = Written(expected);
  // Not stored: the hit count (0 after a read), the use count (kept by the
  // reader, here a fresh record) and the size (read as the persisted size).
  expected.hitCount = 0;
  expected.useCount = 0;
  // Both sizes come out of the single stored one, so the sample's own sizeKB is not expected back.
  expected.sizeKB = expected.persistedSizeKB;
  ExpectSameFields(read, expected);
  EXPECT_FALSE(read.queryStatistics);

  CubeInfoRecord withStatistics = SampleRecord();
  withStatistics.queryStatistics = cube_info_test::NewFakeStatistics(42, u"scan of 3 tables");
  read = Written(withStatistics);
  // The same expected record serves again although it has no statistics, because ExpectSameFields
  // does not compare them.
  ExpectSameFields(read, expected);
  ASSERT_TRUE(read.queryStatistics);
  // The reader must have built its own object from the stream and not have picked up the writer's.
  EXPECT_NE(read.queryStatistics.Get(), withStatistics.queryStatistics.Get());
  EXPECT_EQ(cube_info_test::FakeStatisticsValue(read.queryStatistics.Get()), 42);
  EXPECT_EQ(cube_info_test::FakeStatisticsText(read.queryStatistics.Get()), u"scan of 3 tables");
}

TEST_F(CubeInfoFormatBTest, StoresTheStatusWithoutTransientBitsAndWithFilesWritten) {
  CubeInfoRecord record = SampleRecord();
  // The bits 0x1B9 are dropped on the way: 0x1BF keeps 0x006, and the upper part 0x50004000 passes
  // unchanged.
  record.status = 0x500041BFu;
  EXPECT_EQ(Written(record).status, 0x50004006u);

  // A record whose stored status claims transient bits (another writer, a
  // damaged file) never makes the cube look loaded or being published.
  record.status = 0x000001BDu;
  // Written by hand, past WriteCubeInfoRecord, so the dropping seen here is the reader's own.
  // 0x1BD without 0x1B9 leaves 0x4, and this holds for a header-only read too.
  auto stream = RecordUpTo(record, 28);
  ASSERT_EQ(info_->ReadCubeInfoRecord(*stream, true), S_OK);
  EXPECT_EQ(info_->GetRecord().status, 0x4u);
}

TEST_F(CubeInfoFormatBTest, AHeaderOnlyReadFillsTheIdsAndSizesOnly) {
  // The old values show three different outcomes: the name is kept, the hit count and the
  // statistics are cleared, and the size is overwritten.
  CubeInfoRecord before;
  before.name = u"kept";
  before.hitCount = 5;
  before.sizeKB = 1;
  before.queryStatistics = cube_info_test::NewFakeStatistics(1, u"old");
  info_->SetRecord(before);

  const CubeInfoRecord sample = SampleRecord();
  // The record is complete, so later fields stay unread because of the header-only argument and
  // not because the stream ended.
  auto stream = RecordUpTo(sample, 28);
  ASSERT_EQ(info_->ReadCubeInfoRecord(*stream, true), S_OK);
  const CubeInfoRecord after = info_->GetRecord();
  EXPECT_EQ(after.cubeInstanceId, sample.cubeInstanceId);
  EXPECT_EQ(after.dataVersionId, sample.dataVersionId);
  EXPECT_EQ(after.lastUpdateJobId, sample.lastUpdateJobId);
  EXPECT_EQ(after.definitionId, sample.definitionId);
  EXPECT_EQ(after.definitionVersionId, sample.definitionVersionId);
  EXPECT_EQ(after.status, sample.status);
  EXPECT_EQ(after.persistedSizeKB, sample.persistedSizeKB);
  EXPECT_EQ(after.sizeKB, sample.persistedSizeKB);
  EXPECT_EQ(after.hitCount, 0);
  EXPECT_FALSE(after.queryStatistics);
  EXPECT_EQ(after.name, u"kept");
  // The total hit count is item 8, the first one after the seven header items, and keeps its old
  // value.
  EXPECT_EQ(after.totalHitCount, 0);
}

TEST_F(CubeInfoFormatBTest, OptionalTailsChangeOnlyWhatTheyHold) {
  CubeInfoRecord before;
  before.lastHitTime = ZrDataType::DateTime(40000.0);
  before.ownerId = ZrCOM::MakeGuid("0000000A-0000-0000-0000-000000000000");
  before.count1 = 11;
  before.count2 = 22;
  before.definitionFlag = false;
  CubeInfoRecord sample = SampleRecord();
  // Without the bit 0x40, so that finding it after a read means that the reader added it.
  sample.status = 0x2;
  // As a signed value the low word 0x80000001 is negative. Sign-extended before being joined with
  // the high word 1, it would give 0xFFFFFFFF80000001, so the value comes back right only if the
  // low word is widened as unsigned.
  sample.count1 = (int64_t{1} << 32) | 0x80000001u;  // the low word has its top bit set

  struct Case {
    int lastItem;
    bool dataReady;
    bool lastHitTimeRead;
    bool ownerIdRead;
    bool flagRead;
    bool countsRead;
  };
  // These are the places where a record may end. After item 19 there is no last hit time, and the
  // reader adds the status bit 0x40, giving 0x42. The high words come last, and low words without
  // them are read but not used.
  const Case cases[] = {
      {19, true, false, false, false, false},  // an older writer
      {21, false, true, false, false, false},
      {23, false, true, true, false, false},
      {25, false, true, true, false, false},  // low words only: counts stay
      {26, false, true, true, true, false},
      {28, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastItem);
    // Set again for each case, because the case before has changed info_.
    info_->SetRecord(before);
    auto stream = RecordUpTo(sample, c.lastItem);
    ASSERT_EQ(info_->ReadCubeInfoRecord(*stream, false), S_OK);
    const CubeInfoRecord after = info_->GetRecord();
    EXPECT_EQ(after.status, c.dataReady ? 0x42u : 0x2u);
    EXPECT_EQ(after.lastHitTime, c.lastHitTimeRead ? sample.lastHitTime : before.lastHitTime);
    EXPECT_EQ(after.ownerId, c.ownerIdRead ? sample.ownerId : before.ownerId);
    EXPECT_EQ(after.definitionFlag, c.flagRead ? sample.definitionFlag : before.definitionFlag);
    EXPECT_EQ(after.count1, c.countsRead ? sample.count1 : before.count1);
    EXPECT_EQ(after.count2, c.countsRead ? sample.count2 : before.count2);
    // The name belongs to the mandatory part, so it is read however short the tail is.
    EXPECT_EQ(after.name, sample.name);
  }
}

TEST_F(CubeInfoFormatBTest, ADamagedRecordFailsAndChangesNothing) {
  const CubeInfoRecord kept = SampleRecord();
  const CubeInfoRecord other = [] {
    CubeInfoRecord r;
    r.cubeInstanceId = ZrCOM::MakeGuid("DDDDDDDD-0000-0000-0000-000000000000");
    r.name = u"other";
    // A single id, so that a count of 4 announces more ids than the record holds.
    r.localeIds = {7};
    return r;
  }();

  // Records that end inside a mandatory item or pair of items.
  for (int lastItem : {0, 3, 7, 10, 16, 17, 18, 20, 24, 27}) {
    SCOPED_TRACE(lastItem);
    info_->SetRecord(kept);
    auto stream = RecordUpTo(other, lastItem);
    EXPECT_THROW(info_->ReadCubeInfoRecord(*stream, false), ZrSerialization::ReadStreamException);
    // An exception in the middle must leave the old fields whole, so the reader may put its values
    // into the info only after the last item has been read.
    ExpectSameFields(info_->GetRecord(), kept);
  }

  // The stream makes this type movable but not copyable, so the loop below goes through the cases
  // by reference. Each stream is read just once.
  struct Bad {
    const char* what;
    std::unique_ptr<ReadBlockStream> stream;
    HRESULT code;  // S_OK: a stream exception
  };
  Bad bad[] = {
      {"another block id", RecordUpTo(other, 28, BlockId(999)), E_UNEXPECTED},
      {"a negative locale count", RecordUpTo(other, 28, LocaleCount(-5)), S_OK},
      {"a locale count beyond the stream", RecordUpTo(other, 28, LocaleCount(0x7FFFFFFF)), S_OK},
      {"more locale ids than written", RecordUpTo(other, 28, LocaleCount(4)), S_OK},
      {"statistics announced without their block", RecordUpTo(other, 28, StatisticsFlag(1)), S_OK},
  };
  for (Bad& b : bad) {
    SCOPED_TRACE(b.what);
    info_->SetRecord(kept);
    // A wrong block id is reported as a return value, while content that does not fit the stream
    // throws. Callers of ReadCubeInfoRecord have to handle both ways.
    if (b.code == S_OK) {
      EXPECT_THROW(info_->ReadCubeInfoRecord(*b.stream, false), ZrSerialization::ReadStreamException);
    } else {
      EXPECT_EQ(info_->ReadCubeInfoRecord(*b.stream, false), b.code);
    }
    ExpectSameFields(info_->GetRecord(), kept);
  }
}

TEST_F(CubeInfoFormatBTest, AStatisticsBlockThatCannotBeReadFailsTheRead) {
  CubeInfoRecord record = SampleRecord();
  record.queryStatistics = cube_info_test::NewFakeStatistics(7, u"x");
  // A separate info does the writing, so info_ can hold the kept record throughout the read.
  auto source = NewCubeInfo();
  source->SetRecord(record);

  const CubeInfoRecord kept = SampleRecord();
  {
    // No statistics object can be made.
    cube_info_test::ScopedStatisticsFactory none(nullptr);
    auto stream = NewStream();
    // Writing still works without a factory, since the source already has its statistics object.
    // Only the reader needs to create one. The enclosing braces end this setting before the next
    // case, which would otherwise stop at the same error.
    ASSERT_EQ(source->WriteCubeInfoRecord(*stream), S_OK);
    auto read = ReadBack(std::move(stream));
    info_->SetRecord(kept);
    EXPECT_EQ(info_->ReadCubeInfoRecord(*read, false), CLASS_E_CLASSNOTAVAILABLE);
    ExpectSameFields(info_->GetRecord(), kept);
  }
  {
    // Statistics that refuse to load themselves.
    cube_info_test::FailingStatisticsLoad failing;
    auto stream = NewStream();
    ASSERT_EQ(source->WriteCubeInfoRecord(*stream), S_OK);
    auto read = ReadBack(std::move(stream));
    info_->SetRecord(kept);
    // Here the object can be created but its own load fails, and that code comes back as the
    // result. An announced block that is missing altogether throws instead, as the test above
    // shows.
    EXPECT_EQ(info_->ReadCubeInfoRecord(*read, false), E_FAIL);
    ExpectSameFields(info_->GetRecord(), kept);
  }
}

}  // namespace
