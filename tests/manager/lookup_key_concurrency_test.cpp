// Copies of one level-2 key compared and saved by several threads at once
// (under different bucket locks in the manager) give the same answers every
// time. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "platform/serialization/stream_factory.h"
#include "tests/support/manager_tables_fixture.h"

namespace {

using namespace manager_tables_test;

// Copies the stream's content into a vector, so that two saved keys can be compared byte by byte
// with ==.
std::vector<uint8_t> Saved(const CLYRReportCacheL2MapKey& key) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  key.Save(*stream);
  const ZrDataType::Binary bytes = stream->TakeContent();
  return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetSize());
}

// Sends the key through its serialized form. The result holds the answers as a blob without the
// object, the state of a key just loaded from disk.
CLYRReportCacheL2MapKey ReadBack(const CLYRReportCacheL2MapKey& key) {
  auto stream = ZrSerialization::CreateSafeWriteBlockStream(nullptr);
  key.Save(*stream);
  auto back = ZrSerialization::ConvertWriteBlockStream2ReadBlockStream(std::move(stream));
  CLYRReportCacheL2MapKey read;
  read.Load(*back);
  return read;
}

TEST(LookupKeyConcurrency, CopiesOfOneKeyCompareAndSaveAlike) {
  CubeHost::Host host;
  host.Calls().SetLogging(false);
  const CLYRReportCacheL2MapKey north = KeyFromAnswers(host, {{u"Region", u"North"}});
  const CLYRReportCacheL2MapKey south = KeyFromAnswers(host, {{u"Region", u"South, far"}});
  const CLYRReportCacheL2MapKey northBlob = ReadBack(north);
  const CLYRReportCacheL2MapKey southBlob = ReadBack(south);
  const CLYRReportCacheL2MapKeyLess less;
  // The expected answers are worked out on one thread before the others start; which key sorts
  // first does not matter, only that it never changes.
  const bool objects = less(north, south);
  const bool blobs = less(northBlob, southBlob);
  const std::vector<uint8_t> saved = Saved(northBlob);

  constexpr int kThreads = 4;
  // Holds the threads until all four have made their copies, so that their loops overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const CLYRReportCacheL2MapKey mine = north;  // copies share object and blob
      const CLYRReportCacheL2MapKey mineBlob = northBlob;
      start.arrive_and_wait();
      for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(less(mine, south), objects);
        EXPECT_EQ(less(mineBlob, southBlob), blobs);
        EXPECT_FALSE(less(mineBlob, northBlob));
        EXPECT_EQ(Saved(mineBlob), saved);
        // The copy with the object must save to the same bytes as the one with only the blob.
        EXPECT_EQ(Saved(mine), saved);
      }
    });
  }
  // The threads use locals of this test by reference, so they must end before it returns.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
