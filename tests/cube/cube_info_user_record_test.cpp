// The user and database-connection record: matching, ordering, text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/comshared/cache_user_struct.h"

namespace {

using ZrCOMShared::CacheUserStruct;
using ZrCOMShared::DBConnectionPairSet;

constexpr GUID kConnA = ZrCOM::MakeGuid("00000001-0000-0000-0000-00000000000A");
constexpr GUID kConnB = ZrCOM::MakeGuid("00000002-0000-0000-0000-00000000000B");
constexpr GUID kLogin1 = ZrCOM::MakeGuid("10000000-0000-0000-0000-000000000001");
constexpr GUID kLogin2 = ZrCOM::MakeGuid("20000000-0000-0000-0000-000000000002");

CacheUserStruct Record(DBConnectionPairSet pairs, std::u16string warehouse = {}) {
  CacheUserStruct record;
  record.set_DBConnectionID(std::move(pairs));
  record.put_WHLoginName(std::move(warehouse));
  return record;
}

TEST(CacheUserStructTest, MatchesOnlyTheSameLoginsForTheSameConnections) {
  const CacheUserStruct cube = Record({{kConnA, kLogin1}, {kConnB, kLogin2}});
  struct Case {
    const char* what;
    CacheUserStruct request;
    bool matches;
  };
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
      EXPECT_EQ(forward, -backward) << i << " " << j;
      EXPECT_EQ(forward == 0, i == j) << i << " " << j;
      EXPECT_EQ(forward < 0, i < j) << "listed in ascending order: " << i << " " << j;
    }
  }
}

TEST(CacheUserStructTest, TextFormsListTheIdsInPairOrder) {
  std::u16string connections = u"x";
  std::u16string logins = u"x";
  Record({}).get_DBConnectionID(connections);
  Record({}).get_DBLoginID(logins);
  EXPECT_EQ(connections, u"");
  EXPECT_EQ(logins, u"");

  const CacheUserStruct two = Record({{kConnB, kLogin2}, {kConnA, kLogin1}});
  two.get_DBConnectionID(connections);
  two.get_DBLoginID(logins);
  EXPECT_EQ(connections, u"0000000100000000000000000000000A;0000000200000000000000000000000B");
  EXPECT_EQ(logins, u"10000000000000000000000000000001;20000000000000000000000000000002");
}

}  // namespace
