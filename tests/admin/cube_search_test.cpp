// The cube-info search: the page and order of the name list and of the
// full collection, the direct look-ups that need no walk over the pool, the
// refused filters, the output flags, and the deletion of cubes whose
// definition is gone.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/include/status_codes.h"
#include "platform/log/log_sink.h"
#include "tests/support/cube_search_fixture.h"

namespace {

using namespace CubeSearchTest;

using CubeSearch = SearchFixture;

// Sends small XML search requests to a manager whose pool the fixture has filled, and compares the
// names, counts, result codes and returned elements. Each test enters its cubes before it
// searches, because the expected page follows from exactly those cubes. A request is answered from
// the sorted name list, by direct look-up of ids, or by a walk over the pool that collects and
// then sorts. The tests steer between these ways by their choice of filters and sort field, and
// tell a walk from a look-up by the change in a visit counter.
std::vector<std::string> SortedNames(uint32_t from, uint32_t to) {
  std::vector<std::string> names;
  for (uint32_t n = from; n <= to; ++n) names.push_back(Utf8(NameOf(n)));
  // Names sort as text, not by number: "cube 10" comes before "cube 2".
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CubeSearch, WithoutFiltersThePageIsTheFirstCubesInNameOrder) {
  // Six cubes more than the 1024 that a request without "bc" returns, so the default limit shows.
  AddListed(1, 1030);
  const std::vector<std::string> all = SortedNames(1, 1030);

  const SearchAnswer whole = Search("<search/>");
  ASSERT_EQ(whole.result, S_OK);
  EXPECT_EQ(whole.count, 1024);
  EXPECT_EQ(whole.Names(), std::vector<std::string>(all.begin(), all.begin() + 1024));
  // The list's own count is that of the page, not the 1030 cubes that match.
  EXPECT_EQ(Attribute(whole.list.Get(), u"cn"), "1024");
  EXPECT_EQ(Attribute(whole.list.Get(), u"pgd"), GuidText(kProjectId));
  EXPECT_EQ(Attribute(whole.list.Get(), u"pn"), "Pool");
  EXPECT_FALSE(whole.tree) << "lfg 2 asks for no count tree";

  // Positions count from 1, and 0 starts at the first cube as well.
  EXPECT_EQ(Search("<search bb=\"0\" bc=\"3\"/>").Names(), std::vector<std::string>(all.begin(), all.begin() + 3));
  // Position 1029 of 1030 leaves two cubes, though five are asked for.
  EXPECT_EQ(Search("<search bb=\"1029\" bc=\"5\"/>").Names(), std::vector<std::string>(all.end() - 2, all.end()));

  // A start past the last cube is no error: the list element is still handed out, with a count of
  // 0.
  const SearchAnswer beyond = Search("<search bb=\"2000\"/>");
  ASSERT_EQ(beyond.result, S_OK);
  EXPECT_EQ(beyond.count, 0);
  ASSERT_TRUE(beyond.list);
  EXPECT_EQ(Attribute(beyond.list.Get(), u"cn"), "0");
}

TEST_F(CubeSearch, ADescendingNameSortTakesItsPageFromTheEnd) {
  AddListed(1, 4);  // "cube 1" .. "cube 4"
  const std::string descending = "<fss><fs field=\"5\" order=\"1\"/></fss>";
  EXPECT_EQ(Search("<search bc=\"2\">" + descending + "</search>").Names(),
            (std::vector<std::string>{"cube 4", "cube 3"}));
  // "bb" counts along the descending order 4, 3, 2, 1, so positions 3 and 4 are cubes 2 and 1.
  EXPECT_EQ(Search("<search bb=\"3\" bc=\"2\">" + descending + "</search>").Names(),
            (std::vector<std::string>{"cube 2", "cube 1"}));
  // A filter beside the sort must not change which end the page is taken from.
  EXPECT_EQ(Search("<search bc=\"2\"><ffs><ff field=\"8\" op=\"3\" v=\"100\"/></ffs>" + descending + "</search>")
                .Names(),
            (std::vector<std::string>{"cube 4", "cube 3"}));
}

// The full collection is sorted, then paged from "bb" on; a page that
// reaches past the largest 32-bit number still ends at the last cube.
TEST_F(CubeSearch, TheFullCollectionIsSortedThenPagedIn64Bits) {
  // The sizes give the order 2, 3, 1, which differs from the name order, so a page taken from the
  // name list would fail here.
  AddListed(Cube(1).Size(300));
  AddListed(Cube(2).Size(100));
  AddListed(Cube(3).Size(200));
  const std::string bySize = "<fss><fs field=\"8\"/></fss>";
  EXPECT_EQ(Search("<search>" + bySize + "</search>").Names(),
            (std::vector<std::string>{"cube 2", "cube 3", "cube 1"}));
  // The last position asked for is 2 + 2147483647 - 1 = 2147483648, one more than a signed 32-bit
  // number holds. If it wrapped to a negative value, the page would come out empty.
  EXPECT_EQ(Search("<search bb=\"2\" bc=\"2147483647\">" + bySize + "</search>").Names(),
            (std::vector<std::string>{"cube 3", "cube 1"}));
  EXPECT_EQ(Search("<search bb=\"2147483647\" bc=\"2147483647\">" + bySize + "</search>").count, 0);
  EXPECT_EQ(Search("<search><fss><fs field=\"8\" order=\"1\"/></fss></search>").Names(),
            (std::vector<std::string>{"cube 1", "cube 3", "cube 2"}));
}

// 10k cubes: equalities on the instance id are looked up in the pool
// directly, whatever the order; with any other filter beside them every
// entry of the pool is walked (ordered by size, so that the name list does
// not give the page).
TEST_F(CubeSearch, InstanceIdEqualitiesAreLookedUpWithoutAWalk) {
  AddListed(1, 10000);
  const std::string one = "<ff field=\"1\" v=\"" + Id(4321) + "\"/>";
  const std::string two = "<ff field=\"1\" v=\"" + Id(77) + "\"/>";

  // The counter keeps running from one search to the next, so only the difference across a group
  // of searches means anything.
  int64_t walked = CubeSearchWalk::EntriesVisited();
  EXPECT_EQ(Search("<search><ffs>" + one + "</ffs></search>").Names(), std::vector<std::string>{"cube 4321"});
  // Two equalities on the same field are alternatives: both cubes are found, and "cube 4321" sorts
  // before "cube 77" as text.
  EXPECT_EQ(Search("<search><ffs>" + one + two + "</ffs></search>").Names(),
            (std::vector<std::string>{"cube 4321", "cube 77"}));
  EXPECT_EQ(Search("<search><ffs>" + one + "</ffs><fss><fs field=\"8\"/></fss></search>").count, 1);
  EXPECT_EQ(CubeSearchWalk::EntriesVisited() - walked, 0) << "the pool was walked";

  walked = CubeSearchWalk::EntriesVisited();
  const std::string bySize = "<fss><fs field=\"8\"/></fss>";
  EXPECT_EQ(Search("<search><ffs>" + one + "<ff field=\"5\" v=\"cube 4321\"/></ffs>" + bySize + "</search>").Names(),
            std::vector<std::string>{"cube 4321"});
  // Filters on different fields must all hold: the id finds cube 4321, but the name belongs to
  // cube 1, so nothing is left.
  EXPECT_EQ(Search("<search><ffs>" + one + "<ff field=\"5\" v=\"cube 1\"/></ffs>" + bySize + "</search>").count, 0)
      << "both filters are tested";
  // Two searches over 10000 entries each. The id equality doesn't shorten the walk once another
  // field is filtered.
  EXPECT_EQ(CubeSearchWalk::EntriesVisited() - walked, 20000);
}

// The instances of a definition come from its look-up item, again without
// a walk; each is checked in the pool.
TEST_F(CubeSearch, DefinitionIdEqualitiesAreLookedUpWithoutAWalk) {
  const GUID definition = ZrCOM::MakeGuid("2D9A3E4F-5C61-4D7E-8F90-A1B2C3D4E5F6");
  AddListed(1, 100);
  ZrBase::SmartPtrI<CubeLKUPItem> item = MakeCounted<CubeLKUPItem>(definition);
  ZrBase::SmartPtrI<CubeLKUPL1Item> level1 = MakeCounted<CubeLKUPL1Item>();
  // The locales differ so that each cube gets its own key in the level. Cube 500 lies outside the
  // 100 cubes entered above, which makes its id a stale reference.
  for (const auto& [locale, n] : {std::pair{1033, 7u}, std::pair{1031, 42u}, std::pair{1036, 500u}}) {
    level1->Entries().emplace(CubeLKUPL1Key({locale}, {}), CubeIdOf(n));
  }
  item->Entries().emplace(CLYRReportCacheL2MapKey(), level1);
  ASSERT_TRUE(manager->lookupTable_->Insert(item.Get(), definition));

  const int64_t walked = CubeSearchWalk::EntriesVisited();
  EXPECT_EQ(Search("<search><ffs><ff field=\"2\" v=\"" + GuidText(definition) + "\"/></ffs></search>").Names(),
            (std::vector<std::string>{"cube 42", "cube 7"}))
      << "cube 500 is not pooled";
  EXPECT_EQ(CubeSearchWalk::EntriesVisited() - walked, 0);
}

TEST_F(CubeSearch, RefusedFiltersEndTheSearch) {
  AddListed(1, 3);
  // The capture has to exist before the first search, or its error record would be missed.
  ZrLog::RecordCapture capture;
  EXPECT_EQ(Search("<search><ffs><ff field=\"5\" op=\"6\" v=\"x\"/></ffs></search>").result, E_INVALIDARG);
  EXPECT_EQ(Search("<search><ffs><ff field=\"20\" op=\"5\" v=\"\"/></ffs></search>").result, E_INVALIDARG);
  EXPECT_EQ(Search("<search><ffs><ff field=\"11\" v=\"1\"/></ffs></search>").result, E_INVALIDARG);
  EXPECT_EQ(Search("<search bb=\"first\"/>").result, E_INVALIDARG);
  std::vector<std::string> texts;
  for (const ZrLog::Record& record : capture.GetRecords()) {
    if (record.category == "Cube Server" && record.level == "Error") texts.push_back(record.text);
  }
  // All four requests are refused with the same code, but only two of them leave an error record
  // under this category.
  EXPECT_EQ(texts, (std::vector<std::string>{"LyrAny operator not supported for this field",
                                             "LyrCubeInfoDBConnectionId only support LyrEqual and LyrAny operator"}));

  // Operator 6, refused above for field 5, is accepted for field 7 and finds all three cubes by
  // their active bit.
  const SearchAnswer any = Search("<search><ffs><ff field=\"7\" op=\"6\" v=\"" +
                                  std::to_string(Status::kActive) + "\"/></ffs></search>");
  EXPECT_EQ(any.result, S_OK);
  EXPECT_EQ(any.count, 3);
}

TEST_F(CubeSearch, ARequestForAnotherProjectHandsOutNothing) {
  AddListed(1, 2);
  // A foreign project id gets its own result code and no list element at all, unlike a page
  // without cubes, which succeeds with an empty list.
  const SearchAnswer other = Search("<search><ffs><ff field=\"3\" v=\"" + Id(9) + "\"/></ffs></search>");
  EXPECT_EQ(other.result, kOtherProject);
  EXPECT_FALSE(other.list);
  EXPECT_EQ(other.count, 0);
  EXPECT_EQ(Search("<search><ffs><ff field=\"3\" v=\"" + GuidText(kProjectId) + "\"/></ffs></search>").count, 2);
}

TEST_F(CubeSearch, OutputFlagsChooseTheTreeAndTheList) {
  AddListed(Cube(1).Size(100));
  AddListed(Cube(2).Size(100));
  AddListed(Cube(3).Size(200));
  struct Row {
    const char* flags;
    bool tree;
    bool list;
    bool detailed;
  };
  // The flags don't simply add up: 4 alone gives a detailed list, while 5, which is 4 with the
  // tree flag 1, gives the tree and a list without the details.
  for (const Row& row : {Row{"1", true, false, false}, Row{"3", true, true, false}, Row{"4", false, true, true},
                         Row{"5", true, true, false}}) {
    const SearchAnswer answer =
        Search(std::string("<search lfg=\"") + row.flags + "\"><cl><l field=\"8\"/></cl></search>");
    SCOPED_TRACE(row.flags);
    ASSERT_EQ(answer.result, S_OK);
    EXPECT_EQ(bool(answer.tree), row.tree);
    EXPECT_EQ(bool(answer.list), row.list);
    if (answer.list) {
      EXPECT_EQ(Attribute(Children(answer.list.Get()).at(0).Get(), u"lujid").empty(), !row.detailed);
    }
    if (answer.tree) {
      EXPECT_EQ(Attribute(answer.tree.Get(), u"cn"), "3");
      // The tree has one level entry per distinct size: 100 with two cubes and 200 with one, which
      // add up to the 3 at the root.
      const auto levels = Children(answer.tree.Get());
      ASSERT_EQ(levels.size(), 2u);
      EXPECT_EQ(Attribute(levels[0].Get(), u"v"), "100");
      EXPECT_EQ(Attribute(levels[0].Get(), u"cn"), "2");
    }
  }
}

// A selected cube whose definition is gone is deleted and left out; a check
// that fails for another reason keeps the cube in the answer.
TEST_F(CubeSearch, CubesWhoseDefinitionIsGoneAreDeletedDuringTheWalk) {
  const GUID unknown = ZrCOM::MakeGuid("3E0B4F50-6D72-4E8F-9001-B2C3D4E5F607");
  AddListed(Cube(1));
  AddListed(Cube(2).Definition(unknown));
  // Sorting by size keeps the search off the name list, so the walk that checks the definitions
  // takes place.
  const std::string bySize = "<search><fss><fs field=\"8\"/></fss></search>";

  // Running out of memory doesn't prove that a definition is gone, so cube 2 stays in both the
  // answer and the pool.
  environment.Host().Calls().Fail(ICLYRObjectSource::kName, 13, E_OUTOFMEMORY);
  EXPECT_EQ(Search(bySize).count, 2);
  EXPECT_EQ(Pooled(1, 2), (std::vector<uint32_t>{1, 2}));

  // The injected failure must be lifted first, otherwise the next search would again be unable to
  // tell that the definition is unknown.
  environment.Host().Calls().ClearFailures();
  EXPECT_EQ(Search(bySize).Names(), std::vector<std::string>{"cube 1"});
  EXPECT_EQ(Pooled(1, 2), std::vector<uint32_t>{1});
}

TEST_F(CubeSearch, AnUninitialisedManagerOrOneWithoutObjectSourceReadsNothing) {
  manager->SetInitialised(false);
  EXPECT_EQ(Search("<search/>").result, KPL_CUBEMANANGER_NOT_INITIALIZED);
  // Initialised again, so that the next search gets past that check and fails on the absent object
  // source instead.
  manager->SetInitialised(true);
  manager->objectSource_ = nullptr;
  EXPECT_EQ(Search("<search/>").result, E_POINTER);
}

}  // namespace
