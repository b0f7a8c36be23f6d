// Recursive folder creation from several threads at once: a parent that
// another thread made meanwhile is not an error.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CubeServer/filesystem/file_operations.h"
#include "CubeServer/filesystem/path_helpers.h"
#include "platform/base/message.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;

using DirectoryConcurrencyTest = FilesystemTest;

// Eight threads per round wait on one flag and then recursively create their own leaf below the
// same three missing parents, so the parents are contested while the leaves never collide; a
// thrown Message is counted, and the count must still be zero after forty rounds.
TEST_F(DirectoryConcurrencyTest, SharedParentsCreatedConcurrently) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    const std::u16string base = D(u"r" + ZrBase::UTF8ToWideChar(std::to_string(round)) + u"\\a\\b\\c");
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes t while earlier threads are
      // already running.
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        try {
          ZrFileSystem::CreateDirectory(base + u"\\leaf" + ZrBase::UTF8ToWideChar(std::to_string(t)), true);
        } catch (const ZrBase::Message&) {
          // An exception that left the thread's function would end the process through
          // std::terminate, so it is turned into a count here.
          ++failures;
        }
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(ZrFileSystem::IsDirectory(D(u"r0\\a\\b\\c\\leaf7")));
}

}  // namespace
