/*
 * Checks that a report instance can be saved to bytes and read back into another instance. Save
 * and Load wrap the instance's persist calls in in-memory block streams, so the tests handle plain
 * byte vectors that they can compare, reuse or swap for other content. CubeSpec describes a filled
 * instance to save. Loads that should succeed start from an instance given only a definition id,
 * while the failure test loads into one with data of its own, so that an unwanted change would
 * show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/stream_factory.h"

namespace {

using CubeHost::Host;
using CubeHost::ReportInstance;
using CubeHost::ReportInstanceSpec;
using ZrCOM::ComPtr;

constexpr GUID kDefinition = ZrCOM::MakeGuid("11111111-2222-4333-8444-555555555555");
constexpr GUID kCube = ZrCOM::MakeGuid("66666666-7777-4888-9999-AAAAAAAAAAAA");
constexpr GUID kUser = ZrCOM::MakeGuid("BBBBBBBB-CCCC-4DDD-AEEE-FFFFFFFFFFFF");

// Saves through the persist interface into a memory block stream: its bytes.
HRESULT Save(ReportInstance& instance, LONG extraFlags, std::vector<uint8_t>& bytes) {
  // The local `stream` stays the owner: the adapter is handed the raw pointer, and `back` is never
  // freed. The detach must therefore come before `stream` goes out of scope.
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract>());
  ComPtr<ICLYRWriteBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateWriteBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(stream.get());
  // kSaveExtra is set on every save, so `extraFlags` only adds to it: 0 gives a full save and
  // kHeaderOnly one without the table. The result is kept and returned at the end, so `bytes` is
  // filled even when the save fails.
  const HRESULT hr = instance.Save(adapter.Get(), PersistFlag::kSaveFlags, extraFlags | PersistFlag::kSaveExtra, 0,
                                   nullptr);
  ZrSerialization::WriteBlockStream* back = nullptr;
  adapter->Detach(&back);
  const ZrDataType::Binary content = stream->TakeContent();
  bytes.assign(content.GetData(), content.GetData() + content.GetSize());
  return hr;
}

// The bytes are copied into a new buffer that the read stream consumes, so one vector can be
// loaded many times, as the failure test does. The HRESULT is returned rather than checked here
// because some callers expect a failure.
HRESULT Load(Host& host, ReportInstance& instance, const std::vector<uint8_t>& bytes, LONG flags) {
  ZrDataType::Binary buffer(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.GetData());
  auto stream = ZrSerialization::ConvertBinary2ReadBlockStream(std::move(buffer));
  ComPtr<ICLYRReadBlockStream> adapter;
  EXPECT_EQ(ZrCOMSerialization::CreateReadBlockStreamInstance(adapter.Receive()), S_OK);
  adapter->Attach(stream.get());
  const HRESULT hr = instance.Load(adapter.Get(), host.Objects(), flags);
  ZrSerialization::ReadBlockStream* back = nullptr;
  adapter->Detach(&back);
  return hr;
}

// With `rows` at 0 the instance has no table at all, yet the 4096 index bytes still count towards
// its data size. Rows are generated from `seed`, so a test can rebuild the same table on its own.
ReportInstanceSpec CubeSpec(uint64_t rows, uint64_t seed) {
  ReportInstanceSpec spec;
  spec.executionType = ReportInstanceValue::kExecutionCubeReport;
  spec.definitionId = kDefinition;
  spec.cubeInstanceId = kCube;
  spec.reportFlags = 0x10000;
  spec.cubeStatusCode = 2;
  spec.cubeTime = 45000.25;
  spec.user.userId = kUser;
  spec.user.ownerName = u"Ann";
  spec.promptAnswers = {{u"Region", u"North"}, {u"Year", u"2024"}};
  spec.dataRows = rows;
  spec.seed = seed;
  spec.indexBytes = 4096;
  spec.withStatistics = true;
  return spec;
}

TEST(ReportInstancePersist, CubeDataComesBackByteForByte) {
  struct Case {
    uint64_t rows;
    uint64_t seed;
  };
  // The row counts cover no table, the smallest table and two larger ones. Each case gets its own
  // host, so nothing carries over between them.
  for (const Case& c : {Case{0, 0}, Case{1, 7}, Case{1000, 42}, Case{5000, 43}}) {
    Host host;
    auto saved = host.MakeReportInstance(CubeSpec(c.rows, c.seed));
    std::vector<uint8_t> first;
    ASSERT_EQ(Save(*saved.Get(), 0, first), S_OK) << c.rows;

    // A fresh instance of the same definition, as the factory makes for a load.
    auto loaded = host.MakeReportInstance({.definitionId = kDefinition});
    ASSERT_EQ(Load(host, *loaded.Get(), first, PersistFlag::kLoadPlain), S_OK) << c.rows;
    std::vector<uint8_t> second;
    ASSERT_EQ(Save(*loaded.Get(), 0, second), S_OK);
    // Comparing the two saves covers whatever the stream holds, including fields without a check
    // of their own below. It cannot show a field that Save leaves out, which is why the getters
    // are checked as well.
    EXPECT_EQ(first, second) << c.rows;

    // Zero rows must come back as a null table, not an empty one, so the dereferences below are
    // guarded by the same condition.
    ASSERT_EQ(static_cast<bool>(loaded->Table()), c.rows > 0);
    if (c.rows > 0) {
      EXPECT_EQ(*loaded->Table(), *saved->Table());
      // Rebuilding the table from the seed gives a reference that went through neither save nor
      // load, so an error shared by both instances would still show.
      EXPECT_EQ(*loaded->Table(), CubeHost::CubeTable::Generate(c.seed, c.rows));
    }
    // The start value of -1 makes a call that returns S_OK without writing its result fail the
    // check. For one row the expected size is kRowBytes + 4096, for none just 4096.
    LONGLONG bytes = -1;
    ASSERT_EQ(loaded->GetDataByteCount(&bytes), S_OK);
    EXPECT_EQ(bytes, static_cast<LONGLONG>(c.rows * CubeHost::CubeTable::kRowBytes + 4096));
    EXPECT_EQ(loaded->CubeInstanceId(), kCube);
    EXPECT_EQ(loaded->Answers()->Answers(), saved->Answers()->Answers());
    EXPECT_EQ(loaded->Session()->Fields().userId, kUser);
  }
}

TEST(ReportInstancePersist, HeaderOnlySaveAndPartialLoadCarryNoData) {
  Host host;
  auto saved = host.MakeReportInstance(CubeSpec(100, 1));
  std::vector<uint8_t> header;
  ASSERT_EQ(Save(*saved.Get(), PersistFlag::kHeaderOnly, header), S_OK);
  auto fromHeader = host.MakeReportInstance({.definitionId = kDefinition});
  // A header-only stream is complete in itself: it loads with the ordinary flags and gives the
  // cube id, but no table.
  ASSERT_EQ(Load(host, *fromHeader.Get(), header, PersistFlag::kLoadPlain), S_OK);
  EXPECT_FALSE(fromHeader->Table());
  EXPECT_EQ(fromHeader->CubeInstanceId(), kCube);

  std::vector<uint8_t> full;
  ASSERT_EQ(Save(*saved.Get(), 0, full), S_OK);
  // The full save must exceed the header by more than the raw size of its 100 rows, which shows
  // that the table is really in these bytes before the partial load skips it.
  EXPECT_GT(full.size(), header.size() + 100 * CubeHost::CubeTable::kRowBytes);
  auto partial = host.MakeReportInstance({.definitionId = kDefinition});
  ASSERT_EQ(Load(host, *partial.Get(), full, PersistFlag::kLoadPlain | PersistFlag::kPartialLoad), S_OK);
  EXPECT_FALSE(partial->Table());
  EXPECT_EQ(partial->CubeInstanceId(), kCube);
}

TEST(ReportInstancePersist, FailedOrDamagedLoadLeavesTheInstanceAsItWas) {
  Host host;
  auto saved = host.MakeReportInstance(CubeSpec(50, 9));
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Save(*saved.Get(), 0, bytes), S_OK);

  // The target differs from the saved bytes in everything compared later: 3 rows against 50,
  // another seed and another cube id. A load that fails after taking over just one of them would
  // be noticed.
  auto target = host.MakeReportInstance(CubeSpec(3, 1234));
  const GUID otherCube = ZrCOM::MakeGuid("12345678-1234-4234-8234-123456789ABC");
  target->SetCubeInstanceId(otherCube);
  // A copy by value, because comparing the table with a reference to itself would hide a change
  // made in place.
  const CubeHost::CubeTable before = *target->Table();

  // The injected failure does not last: nothing clears it, and the load at the end of this test
  // must return S_OK.
  host.Calls().Fail(ICLYRReportInstancePersist::kName, 4, E_OUTOFMEMORY, 0, 1);
  EXPECT_EQ(Load(host, *target.Get(), bytes, PersistFlag::kLoadPlain), E_OUTOFMEMORY);
  EXPECT_EQ(*target->Table(), before);
  EXPECT_EQ(target->CubeInstanceId(), otherCube);

  // Streams that are whole but hold something else: each is refused and the
  // instance stays as it was.
  using Writer = void (*)(ZrSerialization::WriteBlockStream&);
  const Writer foreign[] = {
      [](ZrSerialization::WriteBlockStream&) {},                                  // no block at all
      [](ZrSerialization::WriteBlockStream& s) { s.BeginBlock(7); s.EndBlock(); },  // another block
      [](ZrSerialization::WriteBlockStream& s) {                                  // a later format
        // The first number in block 0x4801 decides whether the rest is read: 2 is refused as a
        // later format. The next case writes the accepted 1 but ends after the definition id, so
        // it is refused for what is lacking.
        s.BeginBlock(0x4801);
        s.WriteInt32(2);
        s.EndBlock();
      },
      [](ZrSerialization::WriteBlockStream& s) {  // a state block cut short
        s.BeginBlock(0x4801);
        s.WriteInt32(1);
        s.WriteGUID(kDefinition);
        s.EndBlock();
      },
  };
  for (Writer write : foreign) {
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(std::shared_ptr<ZrBase::MemoryContract>());
    write(*stream);
    const ZrDataType::Binary content = stream->TakeContent();
    const std::vector<uint8_t> other(content.GetData(), content.GetData() + content.GetSize());
    // Failing HRESULTs are negative, so this asks for a refusal without fixing which error code
    // each stream gives.
    EXPECT_LT(Load(host, *target.Get(), other, PersistFlag::kLoadPlain), 0);
    EXPECT_EQ(*target->Table(), before);
    EXPECT_EQ(target->CubeInstanceId(), otherCube);
  }
  // After five refused loads the same target must still accept the good stream, so a failure may
  // not leave it in a state that blocks later loads.
  ASSERT_EQ(Load(host, *target.Get(), bytes, PersistFlag::kLoadPlain), S_OK);
  EXPECT_EQ(*target->Table(), *saved->Table());
}

}  // namespace
