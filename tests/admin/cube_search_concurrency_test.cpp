// Searches walk the pool and the name list while a bulk delete removes half
// of the cubes: every answer holds only pooled names, and the delete takes
// exactly the cubes it selected.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/cube_search_fixture.h"

namespace {

using namespace CubeSearchTest;

using CubeSearchConcurrency = SearchFixture;

TEST_F(CubeSearchConcurrency, SearchesDuringABulkDeleteSeeOnlyPooledCubes) {
  constexpr uint32_t kCubes = 400;
  std::set<std::string> names;
  for (uint32_t n = 1; n <= kCubes; ++n) {
    AddListed(Cube(n).Size(n % 2 == 1 ? 200 : 100));
    names.insert(Utf8(NameOf(n)));
  }

  std::atomic<bool> deleting{true};
  std::thread remover([&] {
    const BulkAnswer answer = Bulk("<bulk><cbm ac=\"1\"><ffs><ff field=\"8\" v=\"200\"/></ffs></cbm></bulk>");
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(Attribute(answer.element.Get(), u"cn"), std::to_string(kCubes / 2));
    deleting = false;
  });
  int searches = 0;
  do {
    for (const char* request : {"<search bc=\"5000\"><fss><fs field=\"8\"/></fss></search>",
                                "<search bc=\"5000\"><ffs><ff field=\"8\" op=\"3\" v=\"200\"/></ffs></search>"}) {
      const SearchAnswer answer = Search(request);
      EXPECT_EQ(answer.result, S_OK);
      for (const std::string& name : answer.Names()) EXPECT_EQ(names.count(name), 1u) << name;
      EXPECT_LE(answer.count, static_cast<LONG>(kCubes));
    }
    ++searches;
  } while (deleting);
  remover.join();

  EXPECT_GE(searches, 1);
  std::vector<uint32_t> expected;
  for (uint32_t n = 2; n <= kCubes; n += 2) expected.push_back(n);
  EXPECT_EQ(Pooled(1, kCubes), expected);
  EXPECT_EQ(Search("<search bc=\"5000\"/>").count, static_cast<LONG>(kCubes / 2));
}

}  // namespace
