// Paged listing of the cube name list while other threads add and remove
// cubes.
//
// What "exactly once" means. Each GetPage call is one consistent view of the
// list: its entries are in name order, none appears twice, and each was in
// the list at some moment of the call. Pages are counted by position, so a
// listing made of several pages returns a cube that is present during the
// whole listing exactly once when no entry that sorts before it is added or
// removed meanwhile; entries that sort after it may come and go freely. (An
// addition or removal before it moves it across a page boundary: it may then
// be returned twice or not at all. A caller that must see every cube once
// under such changes lists in one page, count -1, which is one view.)
//
// The tests hold both sides of that: paged listings while cubes come and go
// after the stable ones, and whole-list pages while cubes come and go in
// between them, each with and without a condition.
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CubeServer/manager/pool/cube_name_list.h"
#include "platform/base/utf.h"
#include "tests/support/name_list_entries.h"

namespace {

using namespace NameListTest;

constexpr int kStableCubes = 120;
constexpr int kListingsPerThread = 40;
constexpr int kListers = 2;
constexpr int kChurners = 2;
constexpr LONG kPageSize = 7;

std::u16string Numbered(const char* prefix, int n) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%04d", prefix, n);
  return ZrBase::UTF8ToWideChar(text);
}

struct Scenario {
  const char* label;
  bool churnBetweenStableNames;  // else churn names sort after every stable name
  bool wholeListPages;           // one page, count -1; else pages of kPageSize
  bool withCondition;            // only cubes with hits (odd stable cubes, every churn cube)
};

class NameListUnderChurn : public ::testing::TestWithParam<Scenario> {
 protected:
  // Stable cube n is named "s0000".."s0119"; odd ones have hits.
  void SetUp() override {
    for (int n = 0; n < kStableCubes; ++n) {
      stable_.push_back(MakeEntry(Numbered("s", n), n % 2));
      ASSERT_TRUE(list_.Insert(NameOf(stable_.back()), stable_.back().Get(), true));
    }
  }

  // Adds and removes its own cubes until the listers are done.
  void Churn(int thread, bool between) {
    std::vector<Entry> mine;
    for (int n = 0; n < 16; ++n) {
      const std::u16string name = between ? Numbered("s", (n * 7 + thread) % kStableCubes) + u"~" + Numbered("c", thread)
                                          : Numbered("z", thread * 100 + n);
      mine.push_back(MakeEntry(name, 1));
    }
    size_t at = 0;
    while (!done_.load(std::memory_order_acquire)) {
      const Entry& entry = mine[at++ % mine.size()];
      EXPECT_TRUE(list_.Insert(NameOf(entry), entry.Get(), true));
      EXPECT_TRUE(list_.Remove(NameOf(entry), entry.Get()));
      churned_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // One complete listing: the stable cubes it returned, with their counts.
  std::map<std::u16string, int> ListOnce(const Scenario& s, const ZrCOMShared::CCondition& condition) {
    std::map<std::u16string, int> seen;
    for (LONG start = 0;; start += kPageSize) {
      std::vector<Entry> page;
      list_.GetPage(condition, start, s.wholeListPages ? -1 : kPageSize, page);
      // One page is one view: in order, nothing twice.
      for (size_t i = 1; i < page.size(); ++i) {
        EXPECT_LT(NameOf(page[i - 1]), NameOf(page[i])) << s.label;
      }
      for (const Entry& entry : page) {
        const std::u16string name = NameOf(entry);
        if (name.size() == 5 && name[0] == u's') ++seen[name];
      }
      if (s.wholeListPages || page.empty()) break;
    }
    return seen;
  }

  CubeNameList list_;
  std::vector<Entry> stable_;
  std::atomic<bool> done_{false};
  std::atomic<long> churned_{0};
};

TEST_P(NameListUnderChurn, ListsEveryStableCubeExactlyOnce) {
  const Scenario& s = GetParam();
  const ZrCOMShared::CCondition condition = s.withCondition ? HitCubes() : ZrCOMShared::CCondition();
  std::map<std::u16string, int> expected;
  for (int n = 0; n < kStableCubes; ++n) {
    if (!s.withCondition || n % 2 == 1) expected[Numbered("s", n)] = 1;
  }

  std::vector<std::thread> churners;
  for (int t = 0; t < kChurners; ++t) churners.emplace_back([this, t, &s] { Churn(t, s.churnBetweenStableNames); });
  // Listing starts once every churner has changed the list at least once.
  while (churned_.load(std::memory_order_relaxed) < kChurners) std::this_thread::yield();

  std::vector<std::thread> listers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kListers; ++t) {
    listers.emplace_back([&] {
      for (int i = 0; i < kListingsPerThread; ++i) {
        if (ListOnce(s, condition) != expected) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& lister : listers) lister.join();
  done_.store(true, std::memory_order_release);
  for (std::thread& churner : churners) churner.join();

  EXPECT_EQ(wrong.load(), 0) << s.label;
  EXPECT_EQ(list_.Size(), static_cast<size_t>(kStableCubes)) << "every churned cube was removed again";
}

INSTANTIATE_TEST_SUITE_P(
    Listings, NameListUnderChurn,
    ::testing::Values(Scenario{"pages, changes after the stable names", false, false, false},
                      Scenario{"pages over matches, changes after the stable names", false, false, true},
                      Scenario{"whole list, changes between the stable names", true, true, false},
                      Scenario{"whole list of matches, changes between the stable names", true, true, true}));

}  // namespace
