// The cube name list: its order (UTF-16 code units as unsigned numbers, a
// prefix first, case-sensitive; a new entry before equal names), refused
// duplicates, removal and the pages it gives with and without a condition.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/manager/pool/cube_name_list.h"
#include "tests/support/name_list_entries.h"

namespace {

using namespace NameListTest;

// Each test fills a CubeNameList with entries it also holds itself, reads the list back through
// GetPage and compares names or entry pointers with what it expects. Names reduces a page to its
// names, so that content and order are checked in one comparison. The parameterized page cases run
// the same five cubes through one body and differ only in range, condition and expected names.
std::vector<std::u16string> Names(const std::vector<Entry>& entries) {
  std::vector<std::u16string> names;
  for (const Entry& entry : entries) names.push_back(NameOf(entry));
  return names;
}

TEST(CubeNameList, OrdersByUnsignedCodeUnitsWithPrefixesFirst) {
  CubeNameList list;
  std::vector<Entry> held;
  // 0xFF01 probes the unsigned comparison: read as a signed 16-bit number it is negative and would
  // sort before the letters, while here it must come after 0x00E9.
  for (const std::u16string name : {u"b", u"ab", u"\xFF01", u"a", u"\x00E9", u"B", u""}) {
    held.push_back(MakeEntry(name));
    EXPECT_TRUE(list.Insert(name, held.back().Get(), true));
  }
  std::vector<Entry> page;
  list.GetPage(ZrCOMShared::CCondition(), 0, -1, page);
  EXPECT_EQ(Names(page), (std::vector<std::u16string>{u"", u"B", u"a", u"ab", u"b", u"\x00E9", u"\xFF01"}));
}

TEST(CubeNameList, InsertsBeforeEqualNamesAndRefusesDuplicatesWhenAsked) {
  CubeNameList list;
  const Entry first = MakeEntry(u"x", 1);
  const Entry second = MakeEntry(u"x", 2);
  EXPECT_TRUE(list.Insert(u"x", first.Get(), true));
  EXPECT_TRUE(list.Insert(u"x", second.Get(), true)) << "another entry under the same name";
  EXPECT_FALSE(list.Insert(u"x", first.Get(), true)) << "the same name and entry";
  // A null entry is refused even with the duplicate check off, so the size below stays 2.
  EXPECT_FALSE(list.Insert(u"x", nullptr, false));
  EXPECT_EQ(list.Size(), 2u);

  std::vector<Entry> page;
  list.GetPage(ZrCOMShared::CCondition(), 0, -1, page);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].Get(), second.Get());
  EXPECT_EQ(page[1].Get(), first.Get());

  // Without refusal the same pair may be listed twice; each removal takes one.
  EXPECT_TRUE(list.Insert(u"x", first.Get(), false));
  // The list now holds first twice and second once. Two removals take both copies of first, the
  // third finds none and the name in the other case matches nothing, so only second remains.
  EXPECT_TRUE(list.Remove(u"x", first.Get()));
  EXPECT_TRUE(list.Remove(u"x", first.Get()));
  EXPECT_FALSE(list.Remove(u"x", first.Get()));
  EXPECT_FALSE(list.Remove(u"X", second.Get())) << "names are case-sensitive";
  EXPECT_EQ(list.Size(), 1u);
}

TEST(CubeNameList, ClearDropsTheListsReferences) {
  CubeNameList list;
  Entry entry = MakeEntry(u"only");
  list.Insert(u"only", entry.Get(), true);
  CubeInfo* raw = entry.Get();
  raw->AddRef();
  // Release returns the count after its decrement, so AddRef followed by Release reads the current
  // count and leaves it unchanged.
  EXPECT_EQ(raw->Release(), 2) << "the list's reference and ours";
  list.Clear();
  EXPECT_EQ(list.Size(), 0u);
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 1) << "only ours";
}

struct PageCase {
  const char* label;
  bool withCondition;
  LONG start;
  LONG count;
  std::vector<std::u16string> names;
};

class CubeNameListPage : public ::testing::TestWithParam<PageCase> {};

// Five entries a..e; b, d and e have hits and match the condition.
TEST_P(CubeNameListPage, GivesTheEntriesOfItsRange) {
  const PageCase& c = GetParam();
  CubeNameList list;
  std::vector<Entry> held;
  // Inserted out of order, so the sorted pages expected below can only come from the list's own
  // ordering.
  const std::vector<std::pair<std::u16string, LONG>> cubes{{u"e", 4}, {u"c", 0}, {u"a", 0}, {u"d", 2}, {u"b", 1}};
  for (const auto& [name, hits] : cubes) {
    held.push_back(MakeEntry(name, hits));
    list.Insert(name, held.back().Get(), true);
  }
  // GetPage appends to the vector it is given. This entry must still stand first afterwards, also
  // in the cases whose range yields nothing.
  std::vector<Entry> page{MakeEntry(u"already there")};

  list.GetPage(c.withCondition ? HitCubes() : ZrCOMShared::CCondition(), c.start, c.count, page);

  std::vector<std::u16string> expected{u"already there"};
  expected.insert(expected.end(), c.names.begin(), c.names.end());
  EXPECT_EQ(Names(page), expected) << c.label;
}

// With a condition, start and count are positions among the matches b, d, e: start 1 with count 1
// gives d, and start 3 gives nothing although the list has five entries. INT32_MAX with start 2
// makes start + count exceed a signed 32-bit number, so the end of the range must not be computed
// in that type.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CubeNameListPage,
    ::testing::Values(PageCase{"all", false, 0, -1, {u"a", u"b", u"c", u"d", u"e"}},
                      PageCase{"start equal to the size", false, 5, -1, {}},
                      PageCase{"start past the size", false, 6, 1, {}},
                      PageCase{"negative start", false, -1, 2, {}},
                      PageCase{"count 0", false, 1, 0, {}},
                      PageCase{"a middle page", false, 1, 2, {u"b", u"c"}},
                      PageCase{"the last page is short", false, 4, 10, {u"e"}},
                      PageCase{"the largest count", false, 2, INT32_MAX, {u"c", u"d", u"e"}},
                      PageCase{"all matches", true, 0, -1, {u"b", u"d", u"e"}},
                      PageCase{"pages count over the matches", true, 1, 1, {u"d"}},
                      PageCase{"the largest count over the matches", true, 2, INT32_MAX, {u"e"}},
                      PageCase{"start past the matches but not the entries", true, 3, 1, {}},
                      PageCase{"start equal to the size with a condition", true, 5, -1, {}},
                      PageCase{"count 0 with a condition", true, 0, 0, {}}));

}  // namespace
