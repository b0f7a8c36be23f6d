// The COM save and load of a cube info, through the COM block-stream
// adapters over a memory stream.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>

#include "CubeServer/cube/cube_info.h"
#include "platform/com/com_object.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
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

// Passes the saving object's writes on to a real adapter, except that it can
// drop every item from one on (a record cut short), fail one item, replace
// an Int32 item's value or a block id. Blocks are always begun and ended.
class EditingWriter : public ICLYRWriteBlockStream, public CComObjectRootEx_NoLock {
 public:
  using InterfaceMap = ZrCOM::InterfaceMap<ICLYRWriteBlockStream>;

  // Not owned. SaveA keeps the adapter alive for as long as the save runs.
  ICLYRWriteBlockStream* inner = nullptr;
  // Items are numbered from 0 in the order of the write calls. INT_MAX lies beyond any record
  // written here, so the defaults change nothing.
  int dropFrom = INT_MAX;
  int failAt = INT_MAX;
  // Keyed by the number among all items, not among the Int32s. An entry for an item of another
  // type has no effect, because only WriteInt looks here.
  std::map<int, LONG> replaceInt;
  std::map<USHORT, USHORT> replaceBlock;
  // Counts attempted writes, dropped and failed ones included, so a save cut short reports as many
  // items as a full one.
  int items = 0;

  HRESULT WriteInt8(int8_t v) override { return Item([&] { return inner->WriteInt8(v); }); }
  HRESULT WriteUInt8(BYTE v) override { return Item([&] { return inner->WriteUInt8(v); }); }
  HRESULT WriteInt16(SHORT v) override { return Item([&] { return inner->WriteInt16(v); }); }
  HRESULT WriteUInt16(USHORT v) override { return Item([&] { return inner->WriteUInt16(v); }); }
  HRESULT WriteInt(LONG v) override {
    // The lookup must come before Item, which advances the counter: at this point items is still
    // the number that this write will get.
    const auto replaced = replaceInt.find(items);
    if (replaced != replaceInt.end()) v = replaced->second;
    return Item([&] { return inner->WriteInt(v); });
  }
  HRESULT WriteUInt(ULONG v) override { return Item([&] { return inner->WriteUInt(v); }); }
  HRESULT WriteInt64(LONGLONG v) override { return Item([&] { return inner->WriteInt64(v); }); }
  HRESULT WriteUInt64(ULONGLONG v) override { return Item([&] { return inner->WriteUInt64(v); }); }
  HRESULT WriteDouble(double v) override { return Item([&] { return inner->WriteDouble(v); }); }
  HRESULT WriteBool(VARIANT_BOOL v) override { return Item([&] { return inner->WriteBool(v); }); }
  HRESULT WriteDateTime(DATE v) override { return Item([&] { return inner->WriteDateTime(v); }); }
  HRESULT WriteGUID(const GUID* v) override { return Item([&] { return inner->WriteGUID(v); }); }
  HRESULT WriteString(BSTR v) override { return Item([&] { return inner->WriteString(v); }); }
  HRESULT WriteNarrowString(const char* v) override { return Item([&] { return inner->WriteNarrowString(v); }); }
  HRESULT WriteBinary(const BYTE* d, ULONG n) override { return Item([&] { return inner->WriteBinary(d, n); }); }
  // Block marks bypass Item and are not counted. A shortened record therefore still has properly
  // closed blocks, and the reader runs out of items inside them.
  HRESULT BeginBlock(USHORT id) override {
    const auto replaced = replaceBlock.find(id);
    return inner->BeginBlock(replaced == replaceBlock.end() ? id : replaced->second);
  }
  HRESULT EndBlock() override { return inner->EndBlock(); }
  HRESULT GetLength(ULONGLONG* length) override { return inner->GetLength(length); }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT Reserved23() override { return E_NOTIMPL; }
  HRESULT Reserved24() override { return E_NOTIMPL; }
  HRESULT Reserved25() override { return E_NOTIMPL; }
  HRESULT Reserved26() override { return E_NOTIMPL; }
  HRESULT Reserved27() override { return E_NOTIMPL; }
  HRESULT Reserved28() override { return E_NOTIMPL; }
  HRESULT Reserved29() override { return E_NOTIMPL; }
  HRESULT Reserved30() override { return E_NOTIMPL; }
  HRESULT Reserved31() override { return E_NOTIMPL; }
  HRESULT Attach(WriteBlockStream*) override { return E_NOTIMPL; }
  HRESULT Detach(WriteBlockStream**) override { return E_NOTIMPL; }

 private:
  // Takes a number for the write first, then lets a failure win over a drop. A dropped item
  // reports S_OK, so the saving object carries on as if it had been written. With dropFrom 3,
  // items 0, 1 and 2 reach the stream and the later ones are only counted.
  template <class Call>
  HRESULT Item(Call call) {
    const int index = items++;
    if (index == failAt) return E_ACCESSDENIED;
    if (index >= dropFrom) return S_OK;
    return call();
  }
};

// The changes for one save, handed over as a value because SaveA makes the writer itself. A
// default Edits gives an unaltered record.
struct Edits {
  int dropFrom = INT_MAX;
  int failAt = INT_MAX;
  std::map<int, LONG> replaceInt;
  std::map<USHORT, USHORT> replaceBlock;
};

// DropFrom(0) leaves nothing but the block marks.
Edits DropFrom(int item) {
  Edits edits;
  edits.dropFrom = item;
  return edits;
}
// Only this one item fails and later ones would succeed again, so a save that went on and returned
// its last result would be noticed.
Edits FailAt(int item) {
  Edits edits;
  edits.failAt = item;
  return edits;
}
Edits ReplaceInt(int item, LONG value) {
  Edits edits;
  edits.replaceInt[item] = value;
  return edits;
}
Edits ReplaceBlock(USHORT from, USHORT to) {
  Edits edits;
  edits.replaceBlock[from] = to;
  return edits;
}

// hr starts as a failure, so a result that was not filled in cannot pass for a successful save.
struct Saved {
  HRESULT hr = E_FAIL;
  int items = 0;
  std::unique_ptr<ReadBlockStream> stream;
};

// The writes pass from the info through the EditingWriter and the COM adapter into the native
// stream, which is then turned into a stream for reading.
Saved SaveA(ZrCOMShared::CLYRCubeInfo& info, LONG version, const Edits& edits = {}) {
  auto native = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  ZrCOM::ComPtr<ICLYRWriteBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(native.get());
  auto* writer = new CComObjectNoLock<EditingWriter>();
  // Holds the writer for the rest of the function, because its item count is read after Save has
  // returned.
  ZrCOM::ComPtr<ICLYRWriteBlockStream> held(writer);
  writer->inner = adapter.Get();
  writer->dropFrom = edits.dropFrom;
  writer->failAt = edits.failAt;
  writer->replaceInt = edits.replaceInt;
  writer->replaceBlock = edits.replaceBlock;
  Saved saved;
  saved.hr = info.Save(writer, version);
  saved.items = writer->items;
  WriteBlockStream* back = nullptr;
  // The adapter has to let go of the native stream before that stream is moved away in the next
  // step.
  adapter->Detach(&back);
  // The stream is converted even when the save failed, so callers look at hr before they rely on
  // its content.
  saved.stream = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(native));
  return saved;
}

// Borrows the stream and reads it through a COM adapter. The result is kept in hr so that the
// adapter is detached after a failed load too. Reading uses the stream up, which is why the tests
// make a new save for each load.
HRESULT LoadA(ZrCOMShared::CLYRCubeInfo& info, ReadBlockStream& stream, LONG version) {
  ZrCOM::ComPtr<ICLYRReadBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(&stream);
  const HRESULT hr = info.Load(adapter.Get(), version);
  ReadBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}

class CubeInfoFormatATest : public ::testing::Test {
 protected:
  CubeInfoRecord WithStatistics() {
    CubeInfoRecord record = SampleRecord();
    record.queryStatistics = cube_info_test::NewFakeStatistics(42, u"two joins");
    return record;
  }

  // Declared before the two infos, so it is in place when they are created and outlives them.
  cube_info_test::ScopedStatisticsFactory factory_;
  ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>> source_ = NewCubeInfo();
  ZrCOM::ComPtr<CComObject<ZrCOMShared::CLYRCubeInfo>> target_ = NewCubeInfo();
};

TEST_F(CubeInfoFormatATest, VersionTwoRoundTripsEveryField) {
  for (bool statistics : {false, true}) {
    SCOPED_TRACE(statistics);
    const CubeInfoRecord record = statistics ? WithStatistics() : SampleRecord();
    source_->SetRecord(record);
    Saved saved = SaveA(*source_.Get(), 2);
    ASSERT_EQ(saved.hr, S_OK);
    // Starting from a default record, the target can match the source only through what was read
    // from the stream.
    target_->SetRecord(CubeInfoRecord{});
    ASSERT_EQ(LoadA(*target_.Get(), *saved.stream, 2), S_OK);
    const CubeInfoRecord read = target_->GetRecord();
    ExpectSameFields(read, record);
    // ExpectSameFields does not compare the statistics, so their presence and content are checked
    // separately.
    ASSERT_EQ(static_cast<bool>(read.queryStatistics), statistics);
    if (statistics) {
      EXPECT_EQ(cube_info_test::FakeStatisticsValue(read.queryStatistics.Get()), 42);
      EXPECT_EQ(cube_info_test::FakeStatisticsText(read.queryStatistics.Get()), u"two joins");
    }
  }
}

TEST_F(CubeInfoFormatATest, VersionOneCarriesTheFirstFifteenItemsOnly) {
  source_->SetRecord(SampleRecord());
  // The list of locale ids counts as one of the fifteen items but takes one write for each id.
  // With the sample's three ids that makes 17 writes.
  Saved saved = SaveA(*source_.Get(), 1);
  ASSERT_EQ(saved.hr, S_OK);
  // Version, id, six Int32s, name, two dates, owner name, count, 3 ids, date.
  EXPECT_EQ(saved.items, 15 + 2);

  CubeInfoRecord before;
  // The server name and owner id are not part of version 1, so these values must still be there
  // after the load.
  before.serverName = u"untouched";
  before.ownerId = ZrCOM::MakeGuid("0000000E-0000-0000-0000-000000000000");
  target_->SetRecord(before);
  ASSERT_EQ(LoadA(*target_.Get(), *saved.stream, 1), S_OK);
  const CubeInfoRecord sample = SampleRecord();
  // Starts from the old record and takes over the thirteen fields that version 1 holds. The other
  // two of its fifteen items are the version and the locale count.
  CubeInfoRecord expected = before;
  expected.cubeInstanceId = sample.cubeInstanceId;
  expected.status = sample.status;
  expected.sizeKB = sample.sizeKB;
  expected.name = sample.name;
  expected.useCount = sample.useCount;
  expected.lastUpdateJobId = sample.lastUpdateJobId;
  expected.hitCount = sample.hitCount;
  expected.totalHitCount = sample.totalHitCount;
  expected.creationTime = sample.creationTime;
  expected.updateTime = sample.updateTime;
  expected.ownerName = sample.ownerName;
  expected.localeIds = sample.localeIds;
  expected.lastHitTime = sample.lastHitTime;
  ExpectSameFields(target_->GetRecord(), expected);
}

TEST_F(CubeInfoFormatATest, AVersionOtherThanAskedForChangesNothing) {
  source_->SetRecord(SampleRecord());
  Saved saved = SaveA(*source_.Get(), 2);
  const CubeInfoRecord before;
  target_->SetRecord(before);
  // The record was saved as version 2 and is asked for as version 1. The mismatch is an error even
  // though version 1 is the smaller layout.
  EXPECT_EQ(LoadA(*target_.Get(), *saved.stream, 1), E_INVALIDARG);
  ExpectSameFields(target_->GetRecord(), before);
}

TEST_F(CubeInfoFormatATest, WithoutTheTailCountsAreTheSignExtendedLowWords) {
  CubeInfoRecord record = SampleRecord();
  record.count1 = 0xFFFFFFFFLL;  // low word 0xFFFFFFFF
  // The low word is 5, and the 9 in the high word is lost with the tail. For count1 the low word
  // has all bits set, which is -1 as a signed 32-bit value.
  record.count2 = (int64_t{9} << 32) | 5;
  record.definitionFlag = true;
  source_->SetRecord(record);
  const Saved full = SaveA(*source_.Get(), 2);
  // The tail is the last three items. Its start is derived from a full save, since the item total
  // moves with the number of locale ids.
  Saved cut = SaveA(*source_.Get(), 2, DropFrom(full.items - 3));

  CubeInfoRecord before;
  // The opposite of the saved flag, so a flag that was read, or defaulted to true, would show.
  before.definitionFlag = false;
  target_->SetRecord(before);
  ASSERT_EQ(LoadA(*target_.Get(), *cut.stream, 2), S_OK);
  const CubeInfoRecord read = target_->GetRecord();
  EXPECT_EQ(read.count1, -1);
  EXPECT_EQ(read.count2, 5);
  EXPECT_FALSE(read.definitionFlag);
  // The owner id lies ahead of the tail and shows that the shortened record was really read.
  EXPECT_EQ(read.ownerId, record.ownerId);
}

TEST_F(CubeInfoFormatATest, ARecordCutAnywhereElseFailsAndChangesNothing) {
  // With statistics in the record, some of the cuts fall inside the nested statistics block as
  // well.
  source_->SetRecord(WithStatistics());
  const int items = SaveA(*source_.Get(), 2).items;
  const CubeInfoRecord kept = SampleRecord();
  for (int cut = 0; cut < items; ++cut) {
    // A record may end before the tail but not within it: cuts at items - 2 and items - 1 stay in
    // the loop and must fail.
    if (cut == items - 3) continue;  // exactly the optional tail
    SCOPED_TRACE(cut);
    Saved saved = SaveA(*source_.Get(), 2, DropFrom(cut));
    target_->SetRecord(kept);
    // Failing HRESULTs are negative. The exact code is left open, because it may depend on the
    // item that is missing.
    EXPECT_LT(LoadA(*target_.Get(), *saved.stream, 2), 0);
    ExpectSameFields(target_->GetRecord(), kept);
    // The kept record has no statistics, so a pointer here would come from the failed load.
    EXPECT_FALSE(target_->GetRecord().queryStatistics);
  }
}

TEST_F(CubeInfoFormatATest, DamagedRecordsGiveTheirCodesAndChangeNothing) {
  source_->SetRecord(WithStatistics());
  struct Case {
    const char* what;
    Edits edits;
    HRESULT code;
  };
  // Item 12 is the locale count: the version is 0, the id 1, the six Int32s 2 to 7, the name 8,
  // the dates 9 and 10, and the owner name 11. A count of 0x40000000 at four bytes an id makes
  // 0x100000000 bytes, which is 0 in 32 bits, so a size check done in 32 bits would accept it.
  const Case cases[] = {
      {"another block id", ReplaceBlock(1000, 1002), E_UNEXPECTED},
      {"another statistics block id", ReplaceBlock(1001, 1003), E_UNEXPECTED},
      {"a negative locale count", ReplaceInt(12, -1), E_INVALIDARG},
      {"a locale count beyond the stream", ReplaceInt(12, 0x40000000), E_INVALIDARG},
  };
  const CubeInfoRecord kept = SampleRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Saved saved = SaveA(*source_.Get(), 2, c.edits);
    // The edits do not disturb the save, so the code expected below comes from the load.
    ASSERT_EQ(saved.hr, S_OK);
    target_->SetRecord(kept);
    EXPECT_EQ(LoadA(*target_.Get(), *saved.stream, 2), c.code);
    ExpectSameFields(target_->GetRecord(), kept);
  }

  Saved saved = SaveA(*source_.Get(), 2);
  // The stream is sound here. The factory is taken away only after the save, so it is the load
  // that cannot create a statistics object.
  cube_info_test::ScopedStatisticsFactory none(nullptr);
  target_->SetRecord(kept);
  EXPECT_EQ(LoadA(*target_.Get(), *saved.stream, 2), CLASS_E_CLASSNOTAVAILABLE);
  ExpectSameFields(target_->GetRecord(), kept);
}

TEST_F(CubeInfoFormatATest, SaveReturnsTheFirstFailingItemTailIncluded) {
  source_->SetRecord(WithStatistics());
  const int items = SaveA(*source_.Get(), 2).items;
  // Covers the version, one of the Int32s, the last hit time, the last item ahead of the tail and
  // the last item of the tail. Reading tolerates a missing tail, but a save that cannot write it
  // has to report that.
  for (int failing : {0, 5, 16, items - 4, items - 1}) {
    SCOPED_TRACE(failing);
    EXPECT_EQ(SaveA(*source_.Get(), 2, FailAt(failing)).hr, E_ACCESSDENIED);
  }
  EXPECT_EQ(source_->Save(nullptr, 2), E_POINTER);
}

}  // namespace
