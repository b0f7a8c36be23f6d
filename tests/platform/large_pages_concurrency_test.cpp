// Threads that make and free one-large-page buffers at once share the cache
// of freed pages: no page is handed to two buffers, and the cap holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/datatype/binary.h"
#include "platform/datatype/large_pages.h"

namespace {

namespace pages = ZrDataType::large_pages;

TEST(LargePages, ThreadsMakingAndFreeingPagesNeverShareOne) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 60; ++round) {
        std::vector<ZrDataType::Binary> held;
        for (int i = 0; i < 6; ++i) {
          held.push_back(ZrDataType::Binary::Uninitialized(pages::kPageSize));
          std::memset(held.back().GetData(), t * 16 + i + 1, pages::kPageSize);
        }
        for (int i = 0; i < 6; ++i) {
          const uint8_t* bytes = held[i].GetData();
          const auto fill = static_cast<uint8_t>(t * 16 + i + 1);
          if (std::count(bytes, bytes + pages::kPageSize, fill) != static_cast<std::ptrdiff_t>(pages::kPageSize)) {
            ++failures[t];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_LE(pages::CachedPageCount(), pages::kCachedPages);
}

}  // namespace
