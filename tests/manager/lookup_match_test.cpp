// Finding the cube for a request in the look-up table: by report definition,
// prompt answers, request ids and the user's database connections; the
// orderings of the level-1 and level-2 keys.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

const GUID kSales = KeyInBucket(1, 1);
const GUID kStock = KeyInBucket(2, 2);
// Made with the same first argument as kSales, so the search for it cannot succeed merely by
// reaching the right bucket.
const GUID kAbsent = KeyInBucket(1, 3);
// These ids are only stored as results and compared; the look-up table is never searched for them.
GUID Cube(uint32_t n) { return KeyInBucket(5, 100 + n); }

const CubeHost::PromptAnswerList kNorth = {{u"Region", u"North"}};
const CubeHost::PromptAnswerList kSouth = {{u"Region", u"South"}};
const CubeHost::PromptAnswerList kNone = {};

// Find() uses `id` when it is set and ignores `ids` then; an empty `cube` means that nothing may
// be found.
struct Request {
  const char* name;
  GUID definition;
  CubeHost::PromptAnswerList answers;
  std::set<int32_t> ids;  // MatchExact; with `id` MatchId
  std::optional<int32_t> id;
  ZrCOMShared::CacheUserStruct user;
  std::optional<GUID> cube;
};

// Each request runs twice: against the table as built and against one written to disk and
// restored.
class LookupMatch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    table_ = MakeTable<LookupTable>(2);
    Add(kSales, kNorth, {{1033}, User(1)}, Cube(1));
    Add(kSales, kNorth, {{1033, 1036}, User(1)}, Cube(2));
    Add(kSales, kNorth, {{}, User(2)}, Cube(3));
    Add(kSales, kNone, {{1033}, User(1)}, Cube(4));
    Add(kStock, kNorth, {{1033}, User(1)}, Cube(5));
    if (GetParam()) ReadBack();
  }

  // Builds the path report, prompt answers, then ids with user, creating the levels that are
  // missing. A second cube under an equal level-1 key would be ignored, because emplace keeps the
  // first.
  void Add(const GUID& definition, const CubeHost::PromptAnswerList& answers, CubeLKUPL1Key key, const GUID& cube) {
    auto item = ZrBase::AttachPtr(table_->Find(definition));
    if (!item) {
      item = MakeCounted<CubeLKUPItem>(definition);
      ASSERT_TRUE(table_->Insert(item.Get(), definition));
    }
    // The entries are changed through the item and not through the table, so the bucket is locked
    // for the change and marked dirty by hand.
    auto bucket = table_->LockBucketOf(definition);
    auto& level1 = item->Entries()[KeyFromAnswers(host_, answers)];
    // The map's operator[] has just created a null pointer if these answers are new.
    if (!level1) level1 = MakeCounted<CubeLKUPL1Item>();
    level1->Entries().emplace(std::move(key), cube);
    bucket.MarkDirty();
  }

  // Backup, Restore into a new table and rebuild the prompt-answer objects,
  // as the manager does at start-up.
  void ReadBack() {
    ASSERT_TRUE(table_->Backup(folder_.Prefix(u"CubeLKUP").c_str(), -3, nullptr));
    table_ = MakeTable<LookupTable>(2);
    table_->Restore(4, folder_.Prefix(u"CubeLKUP").c_str(), 0);
    for (uint32_t bucket = 0; bucket < table_->GetBucketCount(); ++bucket) {
      // Restored keys hold only a blob, and such keys sort apart from keys with an object, which
      // Find() searches with. Without rebuilding the objects, no restored key with answers would
      // be found.
      table_->LockBucket(bucket).ForEach(
          [&](const GUID&, CubeLKUPItem& item) { EXPECT_EQ(item.ResolveKeys(host_.Objects()), 0u); });
    }
  }

  std::optional<GUID> Find(const Request& request) {
    auto item = ZrBase::AttachPtr(table_->Find(request.definition));
    if (!item) return std::nullopt;
    CLYRReportCacheL2MapKey level2;
    // Without answers the default key is used; it has to equal the key Add() got from an empty
    // answer list, which the NoAnswers request proves.
    if (!request.answers.empty()) level2 = KeyFromAnswers(host_, request.answers);
    auto bucket = table_->LockBucketOf(request.definition);
    const auto entry = item->Entries().find(level2);
    if (entry == item->Entries().end()) return std::nullopt;
    // The level-1 entries are tried one by one, because a match by a single id is not the equality
    // the map is ordered by.
    for (const auto& [key, cube] : entry->second->Entries()) {
      if (request.id ? key.MatchId(*request.id, request.user) : key.MatchExact(request.ids, request.user)) return cube;
    }
    return std::nullopt;
  }

  TableFolder folder_;
  // Declared before table_, so the host outlives the table, whose keys hold objects made through
  // it.
  CubeHost::Host host_;
  ZrBase::SmartPtrI<LookupTable> table_;
};

TEST_P(LookupMatch, FindsTheCubeOfEachRequest) {
  // Differs from User(1) in the warehouse login alone, which must be enough to refuse the cube.
  ZrCOMShared::CacheUserStruct otherLogin = User(1);
  otherLogin.put_WHLoginName(u"someone else");
  // For the exact match {1036} fails, since Cube(2) has {1033, 1036}; as a single id 1036 does
  // find Cube(2). The empty set of Cube(3) accepts even 9999, but only for User(2).
  const Request requests[] = {
      {"SameEverything", kSales, kNorth, {1033}, {}, User(1), Cube(1)},
      {"TwoLocales", kSales, kNorth, {1033, 1036}, {}, User(1), Cube(2)},
      {"ExactIdsOnly", kSales, kNorth, {1036}, {}, User(1), std::nullopt},
      {"SubsetOfIds", kSales, kNorth, {}, {}, User(1), std::nullopt},
      {"OtherConnections", kSales, kNorth, {1033}, {}, User(1, 2), std::nullopt},
      {"OtherWarehouseLogin", kSales, kNorth, {1033}, {}, otherLogin, std::nullopt},
      {"OtherAnswers", kSales, kSouth, {1033}, {}, User(1), std::nullopt},
      {"NoAnswers", kSales, kNone, {1033}, {}, User(1), Cube(4)},
      {"OtherReport", kStock, kNorth, {1033}, {}, User(1), Cube(5)},
      {"UnknownReport", kAbsent, kNorth, {1033}, {}, User(1), std::nullopt},
      {"IdInTheSet", kSales, kNorth, {}, 1036, User(1), Cube(2)},
      {"EmptySetTakesAnyId", kSales, kNorth, {}, 9999, User(2), Cube(3)},
      {"IdOfNoKey", kSales, kNorth, {}, 2052, User(1), std::nullopt},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.name);
    EXPECT_EQ(Find(request), request.cube);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, LookupMatch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Restored" : "Built");
                         });

TEST(LookupKeyOrder, LevelOneKeys) {
  struct Case {
    const char* name;
    std::set<int32_t> a;
    uint32_t userA;
    std::set<int32_t> b;
    uint32_t userB;
    bool aFirst;
    bool bFirst;
  };
  // Which user sorts first is asked of Compare() itself, so the test fixes only that the user
  // decides between equal id sets.
  const bool userOneFirst = User(1).Compare(User(2)) < 0;
  // {3, 9} comes before {7} although it is longer, because 3 < 7 decides; {3} comes before {3, 9}
  // as its prefix. -1 comes before 1, which an unsigned comparison would turn round.
  const Case cases[] = {
      {"Lexicographic", {3, 9}, 1, {7}, 1, true, false},
      {"Prefix", {3}, 1, {3, 9}, 1, true, false},
      {"Signed", {-1}, 1, {1}, 1, true, false},
      {"EqualIdsByUser", {5}, 1, {5}, 2, userOneFirst, !userOneFirst},
      {"Equal", {5}, 1, {5}, 1, false, false},
  };
  CubeLKUPL1KeyLess less;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CubeLKUPL1Key a(c.a, User(c.userA));
    const CubeLKUPL1Key b(c.b, User(c.userB));
    // Both directions are checked: a map takes two keys as equal exactly when neither is less than
    // the other.
    EXPECT_EQ(less(a, b), c.aFirst);
    EXPECT_EQ(less(b, a), c.bFirst);
  }
}

TEST(LookupKeyOrder, LevelTwoKeys) {
  CubeHost::Host host;
  CLYRReportCacheL2MapKey empty;
  CLYRReportCacheL2MapKey short1 = KeyFromAnswers(host, {{u"R", u"N"}});
  CLYRReportCacheL2MapKey long1 = KeyFromAnswers(host, {{u"Region", u"North and more"}});
  // Saving and loading a key drops its object, which gives the state of a restored key before
  // ResolveKeys().
  auto blobOnly = [](const CLYRReportCacheL2MapKey& key) {
    CLYRReportCacheL2MapKey read;
    auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
    key.Save(*stream);
    auto back = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
    read.Load(*back);
    return read;
  };
  const CLYRReportCacheL2MapKey shortBlob = blobOnly(short1);
  const CLYRReportCacheL2MapKey longBlob = blobOnly(long1);
  // The comparisons below mean nothing unless these keys really have a blob and no object.
  ASSERT_TRUE(shortBlob.GetBlob() && !shortBlob.GetObject());

  CLYRReportCacheL2MapKeyLess less;
  EXPECT_FALSE(less(empty, CLYRReportCacheL2MapKey()));
  EXPECT_FALSE(less(CLYRReportCacheL2MapKey(), empty)) << "two empty keys are equal";
  EXPECT_TRUE(less(empty, shortBlob));
  EXPECT_TRUE(less(shortBlob, short1)) << "a key with only a blob sorts before one with an object";
  EXPECT_FALSE(less(short1, shortBlob));
  EXPECT_TRUE(less(shortBlob, longBlob)) << "shorter serialized answers first";
  EXPECT_FALSE(less(longBlob, shortBlob));
  EXPECT_FALSE(less(shortBlob, blobOnly(short1))) << "equal blobs are equal keys";
  // Which of the two comes first is left open; exactly one direction must hold.
  EXPECT_NE(less(short1, long1), less(long1, short1)) << "objects compare themselves";
  // Two objects built separately from the same answers count as equal, otherwise a new request
  // would never meet a stored key.
  EXPECT_FALSE(less(short1, KeyFromAnswers(host, {{u"R", u"N"}})));
}

}  // namespace
