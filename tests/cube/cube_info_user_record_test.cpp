// The user and database-connection record: matching, ordering, text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/comshared/cache_user_struct.h"
#include "platform/serialization/com_block_stream.h"
#include "platform/serialization/read_block_stream.h"
#include "platform/serialization/stream_exceptions.h"
#include "platform/serialization/stream_factory.h"
#include "platform/serialization/write_block_stream.h"

namespace {

using ZrCOMShared::CacheUserStruct;
using ZrCOMShared::DBConnectionPairSet;

// In both the connection ids and the login ids the first word rises from one constant to the next.
// The ordering and text tests list their expected results by that rise.
constexpr GUID kConnA = ZrCOM::MakeGuid("00000001-0000-0000-0000-00000000000A");
constexpr GUID kConnB = ZrCOM::MakeGuid("00000002-0000-0000-0000-00000000000B");
constexpr GUID kLogin1 = ZrCOM::MakeGuid("10000000-0000-0000-0000-000000000001");
constexpr GUID kLogin2 = ZrCOM::MakeGuid("20000000-0000-0000-0000-000000000002");

// Builds a record through its setters. With no pairs and no warehouse name, the result has to
// match a default-constructed record, which the matching test checks.
CacheUserStruct Record(DBConnectionPairSet pairs, std::u16string warehouse = {}) {
  CacheUserStruct record;
  record.set_DBConnectionID(std::move(pairs));
  record.put_WHLoginName(std::move(warehouse));
  return record;
}

TEST(CacheUserStructTest, MatchesOnlyTheSameLoginsForTheSameConnections) {
  // Each request is matched in both directions, and Compare has to return zero in exactly the
  // cases where Match says yes.
  const CacheUserStruct cube = Record({{kConnA, kLogin1}, {kConnB, kLogin2}});
  struct Case {
    const char* what;
    CacheUserStruct request;
    bool matches;
  };
  // The first case gives the pairs in reverse, so the order of insertion must not matter. The
  // superset case adds a second login for kConnB: a set keyed by connection alone would drop that
  // pair and wrongly report a match.
  const Case cases[] = {
      {"same pairs", Record({{kConnB, kLogin2}, {kConnA, kLogin1}}), true},
      {"other login on one connection", Record({{kConnA, kLogin2}, {kConnB, kLogin2}}), false},
      {"a subset of the pairs", Record({{kConnA, kLogin1}}), false},
      {"a superset of the pairs", Record({{kConnA, kLogin1}, {kConnB, kLogin2}, {kConnB, kLogin1}}), false},
      {"no pairs", Record({}), false},
      {"same pairs, other warehouse login", Record({{kConnA, kLogin1}, {kConnB, kLogin2}}, u"wh"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cube.Match(c.request), c.matches);
    EXPECT_EQ(c.request.Match(cube), c.matches);
    EXPECT_EQ(cube.Compare(c.request) == 0, c.matches);
  }
  EXPECT_TRUE(Record({}).Match(CacheUserStruct{}));
}

TEST(CacheUserStructTest, CompareIsATotalOrder) {
  // The list is itself the expected ascending order. Pairs outweigh the warehouse name, so no
  // pairs with u"a" comes before one pair with no name. The first differing pair outweighs the
  // number of pairs, so {A,1},{B,1} comes before {A,2}.
  std::vector<CacheUserStruct> records = {
      Record({}),
      Record({}, u"a"),
      Record({{kConnA, kLogin1}}),
      Record({{kConnA, kLogin1}}, u"a"),
      Record({{kConnA, kLogin1}, {kConnB, kLogin1}}),
      Record({{kConnA, kLogin2}}),
      Record({{kConnB, kLogin1}}),
  };
  for (size_t i = 0; i < records.size(); ++i) {
    for (size_t j = 0; j < records.size(); ++j) {
      const int forward = records[i].Compare(records[j]);
      const int backward = records[j].Compare(records[i]);
      // This asks for equal size as well as opposite sign: 2 one way and -1 the other would fail.
      EXPECT_EQ(forward, -backward) << i << " " << j;
      EXPECT_EQ(forward == 0, i == j) << i << " " << j;
      EXPECT_EQ(forward < 0, i < j) << "listed in ascending order: " << i << " " << j;
    }
  }
}

TEST(CacheUserStructTest, TextFormsListTheIdsInPairOrder) {
  // Both strings start non-empty, so a getter that appends, or leaves its output alone when there
  // are no pairs, is caught.
  std::u16string connections = u"x";
  std::u16string logins = u"x";
  Record({}).get_DBConnectionID(connections);
  Record({}).get_DBLoginID(logins);
  EXPECT_EQ(connections, u"");
  EXPECT_EQ(logins, u"");

  // The pairs go in with kConnB first and come out with kConnA first. Each login stands at the
  // same position as its connection in the other text.
  const CacheUserStruct two = Record({{kConnB, kLogin2}, {kConnA, kLogin1}});
  two.get_DBConnectionID(connections);
  two.get_DBLoginID(logins);
  EXPECT_EQ(connections, u"0000000100000000000000000000000A;0000000200000000000000000000000B");
  EXPECT_EQ(logins, u"10000000000000000000000000000001;20000000000000000000000000000002");
}

using ZrSerialization::ReadBlockStream;
using ZrSerialization::WriteBlockStream;

// Runs the callback on a fresh write stream, then hands that stream over to the conversion, so the
// bytes can only be read from here on.
std::unique_ptr<ReadBlockStream> Written(const std::function<void(WriteBlockStream&)>& write) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  write(*stream);
  return ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
}

// The same record through the COM adapters.
HRESULT ComRoundTrip(const CacheUserStruct& saved, CacheUserStruct& loaded) {
  // The unique_ptr stays the owner while the adapter works on the raw pointer. The adapter is
  // declared later and so is destroyed first, also on the early return below.
  auto native = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  ZrCOM::ComPtr<ICLYRWriteBlockStream> writer;
  ZrCOMSerialization::CreateWriteBlockStreamInstance(writer.Receive());
  writer->Attach(native.get());
  if (const HRESULT hr = saved.SaveToBlockStream(writer.Get()); FAILED(hr)) return hr;
  WriteBlockStream* back = nullptr;
  // The adapter has to let go before the conversion takes the stream over. The pointer handed back
  // is the one native still owns, so it is not freed here.
  writer->Detach(&back);
  auto read = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(native));
  ZrCOM::ComPtr<ICLYRReadBlockStream> reader;
  ZrCOMSerialization::CreateReadBlockStreamInstance(reader.Receive());
  reader->Attach(read.get());
  return loaded.LoadFromBlockStream(reader.Get());
}

TEST(CacheUserStructTest, BothSavesRoundTrip) {
  // The empty record shows that a load clears the pair already in the target, and the emoji in the
  // second name takes two UTF-16 units, which both routes have to keep together.
  for (const CacheUserStruct& record :
       {Record({}), Record({{kConnA, kLogin1}, {kConnB, kLogin2}}, u"wh \U0001F600")}) {
    CacheUserStruct native = Record({{kConnB, kLogin1}});
    auto stream = Written([&](WriteBlockStream& s) { record.SaveObj(s); });
    native.LoadObj(*stream);
    EXPECT_TRUE(native == record);
    // The load has to consume exactly what the save wrote, with nothing left over.
    EXPECT_FALSE(stream->HasMoreData());

    CacheUserStruct viaCom = Record({{kConnB, kLogin1}});
    ASSERT_EQ(ComRoundTrip(record, viaCom), S_OK);
    EXPECT_TRUE(viaCom == record);
  }
}

TEST(CacheUserStructTest, ADamagedRecordIsRefusedAndChangesNothing) {
  // A hand-made user-record block: its id, layout version and pair count,
  // then `guids` GUIDs and, unless left out, the warehouse login name.
  struct Case {
    const char* what;
    uint16_t id;
    int32_t version;
    int32_t count;
    int guids;
    bool name;
  };
  // Block id 3000 with layout version 1 is the accepted header, and each row breaks one thing. For
  // the count beyond the stream, 0x10000000 pairs of 32 bytes make 2^33 bytes, which wraps to 0 in
  // 32-bit arithmetic, so a size check done in 32 bits would let it pass.
  const Case cases[] = {
      {"another block", 7, 1, 0, 0, true},
      {"layout version 0", 3000, 0, 0, 0, true},
      {"a negative count", 3000, 1, -1, 0, true},
      {"a count beyond the stream", 3000, 1, 0x10000000, 0, false},
      {"a pair cut in half", 3000, 1, 1, 1, false},
      {"no name", 3000, 1, 0, 0, false},
  };
  const CacheUserStruct kept = Record({{kConnA, kLogin1}}, u"kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = Written([&](WriteBlockStream& s) {
      s.BeginBlock(c.id);
      s.WriteInt32(c.version);
      s.WriteInt32(c.count);
      // The number of GUIDs written is independent of the count in the header, which lets a row
      // announce more pairs than follow.
      for (int i = 0; i < c.guids; ++i) s.WriteGUID(kConnA);
      if (c.name) s.WriteWideString(u"");
      s.EndBlock();
    });
    CacheUserStruct record = kept;
    // A refused load has to leave the target as it was, so nothing may be stored in it before the
    // whole block has been read.
    EXPECT_THROW(record.LoadObj(*stream), ZrSerialization::ReadStreamException);
    EXPECT_TRUE(record == kept);
  }
}

TEST(CacheUserStructTest, ALaterLayoutsAdditionsAreSkipped) {
  auto stream = Written([](WriteBlockStream& s) {
    s.BeginBlock(3000);
    s.WriteInt32(2);
    s.WriteInt32(1);
    s.WriteGUID(kConnA);
    s.WriteGUID(kLogin2);
    s.WriteWideString(u"wh");
    s.WriteInt64(77);  // something a later layout adds
    s.EndBlock();
    s.WriteInt32(5);
  });
  CacheUserStruct record;
  record.LoadObj(*stream);
  EXPECT_TRUE(record == Record({{kConnA, kLogin2}}, u"wh"));
  // Reading 5 shows that the load left the stream behind the whole block, and not at the 77 it
  // does not know.
  EXPECT_EQ(stream->ReadInt32(), 5);
}

}  // namespace
