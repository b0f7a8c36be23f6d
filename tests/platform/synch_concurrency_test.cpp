#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/synch/atomic_long.h"
#include "platform/synch/critical_section.h"
#include "platform/synch/rw_lock.h"
#include "platform/synch/thread.h"

namespace {

using ZrSynch::RWLock;
namespace Cat = ZrSynch::LockCategory;

// A one-shot flag a test thread can wait on, with a generous bound.
class Flag {
 public:
  void Raise() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool WaitRaised() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

TEST(RWLock, ReadHoldReleasedOnAnotherThreadLetsTheWriterIn) {
  auto gate = ZrSynch::CreateRWLock(Cat::kObjectStoreGate);
  auto reading = std::make_unique<RWLock::ReadSmartLock>(*gate);

  std::atomic<bool> written{false};
  Flag aboutToWrite;
  std::thread writer([&] {
    aboutToWrite.Raise();
    RWLock::WriteSmartLock exclusive(*gate);
    written = true;
  });
  ASSERT_TRUE(aboutToWrite.WaitRaised());
  EXPECT_FALSE(written.load());  // the read hold keeps it out

  // A second reader gets in while the writer waits (a thread holding one
  // object stream can open another).
  { RWLock::ReadSmartLock second(*gate); }

  std::thread closer([hold = std::move(reading)]() mutable { hold.reset(); });
  closer.join();
  writer.join();
  EXPECT_TRUE(written.load());

#if defined(CUBESERVER_LOCK_CHECK)
  // The hold left this thread's lock stack when the other thread released it:
  // a lock that may not nest under the gate can be taken now.
  ZrSynch::CriticalSection instance(Cat::kCubeInstance);
  ZrSynch::CriticalSection::SmartLock fine(instance);
#endif
}

TEST(CriticalSection, ReentrantAndExclusive) {
  auto lock = ZrSynch::CreateCriticalSection(Cat::kPoolBucket);
  int64_t plain = 0;
  ZrSynch::AtomicLong counted;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ZrSynch::CriticalSection::SmartLock outer(*lock);
        ZrSynch::CriticalSection::SmartLock inner(*lock);
        ++plain;
        counted.Increment();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(plain, 8000);
  EXPECT_EQ(counted.Get(), 8000);
}

class FlagRunnable : public ZrSynch::Runnable {
 public:
  explicit FlagRunnable(Flag& release, std::atomic<bool>& finished) : release_(release), finished_(finished) {}
  void Run() override {
    release_.WaitRaised();
    finished_ = true;
  }

 private:
  Flag& release_;
  std::atomic<bool>& finished_;
};

TEST(Thread, DeletingTheThreadObjectWaitsForTheBody) {
  Flag release;
  std::atomic<bool> finished{false};
  auto thread = ZrSynch::SpawnThread(std::make_unique<FlagRunnable>(release, finished));
  release.Raise();
  thread.reset();
  EXPECT_TRUE(finished.load());
  EXPECT_THROW(ZrSynch::SpawnThread(nullptr), ZrSynch::ThreadException);
}

}  // namespace
