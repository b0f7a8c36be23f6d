// Threads that make and free one-large-page buffers, or medium heap buffers,
// at once share the cache of freed ones: no storage is handed to two buffers,
// and the caps hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/datatype/binary.h"
#include "platform/datatype/large_pages.h"
#include "platform/datatype/medium_buffers.h"

namespace {

namespace pages = ZrDataType::large_pages;

// Rounds of `size`-byte buffers made, filled and checked on four threads at
// once; the count of buffers found holding another's bytes.
int BuffersSharedAcrossThreads(size_t size) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, size, &failures] {
      for (int round = 0; round < 60; ++round) {
        std::vector<ZrDataType::Binary> held;
        for (int i = 0; i < 6; ++i) {
          held.push_back(ZrDataType::Binary::Uninitialized(size));
          std::memset(held.back().GetData(), t * 16 + i + 1, size);
        }
        for (int i = 0; i < 6; ++i) {
          const uint8_t* bytes = held[i].GetData();
          const auto fill = static_cast<uint8_t>(t * 16 + i + 1);
          if (std::count(bytes, bytes + size, fill) != static_cast<std::ptrdiff_t>(size)) ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int shared = 0;
  for (int failed : failures) shared += failed;
  return shared;
}

TEST(LargePages, ThreadsMakingAndFreeingPagesNeverShareOne) {
  EXPECT_EQ(BuffersSharedAcrossThreads(pages::kPageSize), 0);
  EXPECT_LE(pages::CachedPageCount(), pages::kCachedPages);
}

TEST(MediumBuffers, ThreadsMakingAndFreeingBuffersNeverShareOne) {
  EXPECT_EQ(BuffersSharedAcrossThreads(size_t{192} << 10), 0);
  EXPECT_LE(ZrDataType::medium_buffers::CachedBytes(), ZrDataType::medium_buffers::kCachedBytes);
}

}  // namespace
