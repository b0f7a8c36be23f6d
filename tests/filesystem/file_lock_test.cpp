// Whole-file locks between file objects of one process and across processes,
// the readers' timed wait and the guards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CubeServer/filesystem/file_factory.h"
#include "CubeServer/filesystem/file_lock_guard.h"
#include "platform/base/message.h"
#include "platform/runtime/manual_runtime.h"
#include "tests/filesystem/filesystem_fixture.h"

namespace {

using filesystem_test::FilesystemTest;
using ZrFileSystem::CreateReadableFile;
using ZrFileSystem::CreateWriteableFile;
using ZrFileSystem::ReadLockGuard;
using ZrFileSystem::WriteLockGuard;

// The tests open several file objects on one small file and check which locks shut each other out:
// shared beside shared succeeds, exclusive beside another lock is refused. Most locks are taken
// through scope guards, so the braces inside a test decide when a lock ends. Timed waits run on a
// manual runtime that is installed for a scope and records the requested sleeps, which lets a test
// compare the exact slices. SetUp writes the file first, because opening a reader needs an
// existing one.
class FileLockTest : public FilesystemTest {
 protected:
  void SetUp() override {
    FilesystemTest::SetUp();
    WriteNative("cube", "content");
  }
};

TEST_F(FileLockTest, MatrixWithinOneProcess) {
  auto writer = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  auto reader = CreateReadableFile(D(u"cube"));
  auto secondReader = CreateReadableFile(D(u"cube"));
  {
    ReadLockGuard shared(reader.Get());
    ASSERT_TRUE(shared.IsLocked());
    ReadLockGuard alsoShared(secondReader.Get());
    EXPECT_TRUE(alsoShared.IsLocked());
    WriteLockGuard exclusive(writer.Get());
    EXPECT_FALSE(exclusive.IsLocked());
  }
  {
    WriteLockGuard exclusive(writer.Get());
    ASSERT_TRUE(exclusive.IsLocked());
    ReadLockGuard shared(reader.Get());
    EXPECT_FALSE(shared.IsLocked());
    // A second writer in the same process is refused as well, so the lock belongs to the file
    // object and not to the process.
    auto otherWriter = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
    EXPECT_FALSE(otherWriter->Lock(true));
  }
  // Both guards are gone: the locks went with them.
  WriteLockGuard exclusive(writer.Get());
  EXPECT_TRUE(exclusive.IsLocked());
}

// Two pipes put the processes in order. The child reports on ready once it has tried the shared
// lock, then blocks on done with its guard still alive, so the parent's exclusive attempt is sure
// to meet a held lock.
TEST_F(FileLockTest, ExclusiveTryFailsWhileAnotherProcessHoldsShared) {
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own file object, so it holds its own lock.
    int status = 1;
    try {
      auto reader = CreateReadableFile(D(u"cube"));
      ReadLockGuard shared(reader.Get());
      // The status serves as both the byte sent to the parent and the exit code: 0 is locked, 2
      // refused, 3 and 4 a failed pipe transfer, 5 an exception.
      status = shared.IsLocked() ? 0 : 2;
      char byte = static_cast<char>(status);
      if (::write(ready[1], &byte, 1) != 1) status = 3;
      if (::read(done[0], &byte, 1) != 1) status = 4;
    } catch (...) {
      status = 5;
    }
    ::_exit(status);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 1;
  // The parent has closed its own write end, so a child that dies without writing makes this read
  // return 0 and fail the assertion instead of blocking forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 0) << "the child could not take the shared lock";

  // The writer is opened after the fork, so the child has not inherited its open file.
  auto writer = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  {
    WriteLockGuard exclusive(writer.Get());
    EXPECT_FALSE(exclusive.IsLocked());
  }
  // This byte lets the child go on; without it the waitpid below would wait for a child that is
  // itself waiting.
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(done[1]);

  WriteLockGuard exclusive(writer.Get());
  EXPECT_TRUE(exclusive.IsLocked()) << "the child's exit released its lock";
}

// The wait is cut into slices of at most 5000 ms and the last slice takes the rest: 12000 becomes
// 5000, 5000 and 2000. A timeout of 0 gives up without sleeping.
TEST_F(FileLockTest, ReaderWaitsInSlicesThroughTheInjectedSleep) {
  auto writer = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  WriteLockGuard exclusive(writer.Get());
  ASSERT_TRUE(exclusive.IsLocked());
  auto reader = CreateReadableFile(D(u"cube"));

  struct Case {
    uint32_t timeoutMs;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {
      {12000, {5000, 5000, 2000}},
      {30000, {5000, 5000, 5000, 5000, 5000, 5000}},
      {0, {}},
  };
  for (const Case& c : cases) {
    // A new runtime per case starts with an empty list of sleeps. The scope object is declared
    // after it and so is destroyed first, while the runtime still exists.
    ZrRuntime::ManualRuntime runtime;
    ZrRuntime::ScopedRuntime installed(runtime);
    ReadLockGuard shared(reader.Get(), c.timeoutMs);
    EXPECT_FALSE(shared.IsLocked());
    EXPECT_EQ(runtime.GetSleeps(), c.sleeps) << c.timeoutMs;
  }
}

// Delegates to a manual runtime and lets the test act inside a sleep.
class SleepHookRuntime final : public ZrRuntime::Runtime {
 public:
  explicit SleepHookRuntime(std::function<void(uint32_t)> onSleep) : onSleep_(std::move(onSleep)) {}
  uint64_t MonotonicMilliseconds() override { return inner_.MonotonicMilliseconds(); }
  double NowUTC() override { return inner_.NowUTC(); }
  void Sleep(uint32_t milliseconds) override {
    // The inner runtime records the slice before the hook acts, so the sleep in which the hook
    // does something is part of the list.
    inner_.Sleep(milliseconds);
    onSleep_(milliseconds);
  }
  uint64_t Random() override { return inner_.Random(); }
  std::unique_ptr<ZrRuntime::Event> CreateEvent(bool manualReset, bool initiallySet) override {
    return inner_.CreateEvent(manualReset, initiallySet);
  }
  std::unique_ptr<ZrRuntime::Thread> SpawnThread(std::function<void()> body) override {
    return inner_.SpawnThread(std::move(body));
  }
  std::vector<uint32_t> GetSleeps() const { return inner_.GetSleeps(); }

 private:
  ZrRuntime::ManualRuntime inner_;
  std::function<void(uint32_t)> onSleep_;
};

TEST_F(FileLockTest, TimedReaderGetsTheLockOnceTheWriterLetsGo) {
  auto writer = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  auto reader = CreateReadableFile(D(u"cube"));
  int sleeps = 0;
  SleepHookRuntime runtime([&](uint32_t) {
    // The hook runs on the waiting thread itself, so no second thread is needed: the writer lets
    // go during the second slice, the next attempt succeeds, and the list ends after two sleeps
    // although 30000 ms would allow six.
    if (++sleeps == 2) writer->Unlock();
  });
  ZrRuntime::ScopedRuntime installed(runtime);
  ASSERT_TRUE(writer->Lock(true));
  ReadLockGuard shared(reader.Get(), 30000);
  EXPECT_TRUE(shared.IsLocked());
  EXPECT_EQ(runtime.GetSleeps(), (std::vector<uint32_t>{5000, 5000}));
}

TEST_F(FileLockTest, GuardsReleaseOnEveryPath) {
  auto writer = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  auto reader = CreateReadableFile(D(u"cube"));
  auto probe = CreateWriteableFile(D(u"cube"), ZrFileSystem::kCloseKeeps);
  // A third file object tries the exclusive lock and gives it back at once. True therefore means
  // that neither reader nor writer holds a lock, and the probe leaves none behind to disturb the
  // next step.
  auto probeLocks = [&probe] {
    const bool locked = probe->Lock(true);
    if (locked) probe->Unlock();
    return locked;
  };

  // Leaving by an exception.
  try {
    // Stack unwinding destroys the guard before the handler is entered, so the probe after the
    // handler sees the file unlocked.
    WriteLockGuard exclusive(writer.Get());
    ASSERT_TRUE(exclusive.IsLocked());
    throw std::runtime_error("leave the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(probeLocks());
  try {
    ReadLockGuard shared(reader.Get(), 1000);
    ASSERT_TRUE(shared.IsLocked());
    throw std::runtime_error("leave the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(probeLocks());

  // Release unlocks at once, and the destructor then leaves alone a lock the
  // file took again on its own.
  {
    ReadLockGuard shared(reader.Get());
    ASSERT_TRUE(shared.IsLocked());
    shared.Release();
    EXPECT_FALSE(shared.IsLocked());
    EXPECT_TRUE(probeLocks());
    ASSERT_TRUE(reader->Lock(true));
  }
  EXPECT_FALSE(probeLocks());
  // This lock was taken directly on the file object, so no guard ends it; left in place, it would
  // make the last probe fail for the wrong reason.
  reader->Unlock();

  // Closing the writer ends its lock as well.
  ASSERT_TRUE(writer->Lock(true));
  writer->Close();
  writer->Unlock();  // after Close: does nothing, never fails
  EXPECT_TRUE(probeLocks());
}

}  // namespace
