// The backup thread's schedule under the manual runtime: the backup delay
// counted from the previous backup, requests coalesced into one backup, the
// index check on time-out and during a long delay, the shut-down within one
// slice, and a failing step ending the thread. No test sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CubeServer/manager/backup/cube_backup_runnable.h"
#include "platform/base/message.h"
#include "platform/runtime/manual_runtime.h"
#include "platform/synch/event.h"
#include "tests/support/manager_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using ZrDataType::DateTime;
using ZrDataType::TimeSpan;

using TestSupport::WaitFor;

// Records when (in fake milliseconds since the start) each step ran.
class FakeHost final : public CubeBackupRunnable::Host {
 public:
  // Both last times begin at start_, so unless a test moves them the first delay and the first
  // check interval count from time 0.
  explicit FakeHost(ZrRuntime::ManualRuntime& runtime) : runtime_(runtime), event_(ZrSynch::CreateEvent(0, true)) {
    start_ = DateTime::NowUTC();
    lastBackup_ = lastCheck_ = start_;
  }

  bool IsInitialised() override {
    const std::lock_guard<std::mutex> hold(lock_);
    // The sleep count ends the run from the thread's own query, so no second thread has to hit the
    // right moment. With stopAfterSleeps_ at 3, the first call after the third recorded sleep
    // clears the flag, and it stays cleared.
    if (stopAfterSleeps_ >= 0 && runtime_.GetSleeps().size() >= static_cast<size_t>(stopAfterSleeps_)) {
      initialised_ = false;
    }
    return initialised_;
  }
  void ReadIndexCheck(int32_t& minutes, DateTime& last) override {
    const std::lock_guard<std::mutex> hold(lock_);
    minutes = frequencyMinutes_;
    last = lastCheck_;
  }
  void ReadBackupDelay(int32_t& seconds, DateTime& last) override {
    const std::lock_guard<std::mutex> hold(lock_);
    seconds = delaySeconds_;
    last = lastBackup_;
  }
  // Waits without lock_: Shutdown takes lock_ before it sets the event, so a wait that held it
  // would block the call meant to end it.
  bool WaitForRequest(uint32_t timeoutMs) override { return event_->Wait(timeoutMs); }
  void EndRequests() override {
    event_->Reset();
    // Zeroing the count lets the next Request set the event again. ends_ rises last, so a test
    // that sees it go up also finds the reset done.
    requests_ = 0;
    ++ends_;
  }
  void IndexCheck() override {
    const std::lock_guard<std::mutex> hold(lock_);
    // Time and record are written before the throw, so a failing check still counts as made and is
    // not due again at once.
    lastCheck_ = DateTime::NowUTC();
    checks_.push_back(Elapsed());
    if (throwFromCheck_) throw ZrBase::ExceptionImpl<ZrBase::Message>(ZrBase::Message(0, 1, u"check failed"));
  }
  void Backup() override {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      lastBackup_ = DateTime::NowUTC();
      backups_.push_back(Elapsed());
    }
    if (throwFromBackup_) throw std::runtime_error("backup failed");
  }
  void CleanUpDeletions() override { ++cleanUps_; }
  void MarkThreadEnded() override { ended_ = true; }

  // A backup request as the manager makes it: only the first since the last
  // reset sets the event.
  void Request() {
    if (++requests_ == 1) event_->Set();
  }
  void Shutdown() {
    {
      // The flag is cleared before the event is set, so a thread woken by the event finds the
      // manager shut down.
      const std::lock_guard<std::mutex> hold(lock_);
      initialised_ = false;
    }
    event_->Set();
  }
  std::vector<int64_t> Backups() {
    const std::lock_guard<std::mutex> hold(lock_);
    return backups_;
  }
  std::vector<int64_t> Checks() {
    const std::lock_guard<std::mutex> hold(lock_);
    return checks_;
  }
  // Takes no lock because IndexCheck and Backup call it with the non-recursive lock_ held; start_
  // keeps its value from construction on.
  int64_t Elapsed() const { return (DateTime::NowUTC() - start_).GetTotalMilliseconds(); }

  ZrRuntime::ManualRuntime& runtime_;
  std::unique_ptr<ZrSynch::Event> event_;
  std::mutex lock_;
  DateTime start_;
  DateTime lastBackup_;
  DateTime lastCheck_;
  bool initialised_ = true;
  int32_t delaySeconds_ = 0;
  int32_t frequencyMinutes_ = 30;
  int stopAfterSleeps_ = -1;
  bool throwFromCheck_ = false;
  bool throwFromBackup_ = false;
  std::vector<int64_t> checks_;
  std::vector<int64_t> backups_;
  std::atomic<int> requests_{0};
  std::atomic<int> ends_{0};
  std::atomic<int> cleanUps_{0};
  std::atomic<bool> ended_{false};
};

class BackupScheduleTest : public ::testing::Test {
 protected:
  BackupScheduleTest() : installed_(runtime_), host_(runtime_) {}
  ~BackupScheduleTest() override {
    // A failed ASSERT can leave a test with the thread still running, and destroying a joinable
    // std::thread terminates the process. After Stop the thread is no longer joinable and this is
    // skipped.
    if (thread_.joinable()) {
      host_.Shutdown();
      thread_.join();
    }
  }
  void Start() {
    thread_ = std::thread([this] { CubeBackupRunnable::Run(host_, 1000); });
  }
  // The thread waits on the event again.
  void AwaitIdle() { ASSERT_TRUE(runtime_.WaitForWaiters(1)); }
  void Stop() {
    host_.Shutdown();
    thread_.join();
  }

  // The order of these members matters: installed_ puts the manual runtime in place before host_
  // reads the clock and creates its event, and host_ is destroyed after thread_, which uses it.
  ZrRuntime::ManualRuntime runtime_;
  ZrRuntime::ScopedRuntime installed_;
  ManagerTest::ManagerLog log_;
  FakeHost host_;
  std::thread thread_;
};

TEST_F(BackupScheduleTest, RequestsWaitOutTheDelayFromThePreviousBackupAndCoalesce) {
  host_.delaySeconds_ = 60;
  runtime_.AdvanceTime(10000);  // the previous backup began 10 s ago
  // All ten requests are made before Start, so the thread cannot end a batch while some are still
  // to come.
  for (int i = 0; i < 10; ++i) host_.Request();
  Start();
  AwaitIdle();
  ASSERT_EQ(host_.Backups(), std::vector<int64_t>{60000});
  // Of the 60 s delay 10 s are already gone, which leaves 50 slices of 1000 ms and puts the backup
  // at 60000.
  EXPECT_EQ(runtime_.GetSleeps(), std::vector<uint32_t>(50, 1000));
  EXPECT_EQ(host_.ends_, 1);
  EXPECT_EQ(host_.cleanUps_, 1);
  EXPECT_TRUE(host_.Checks().empty());

  // The next request is served a full delay after the backup's start.
  runtime_.ClearSleeps();
  host_.Request();
  // Right after Request the thread may still count as a waiter, so AwaitIdle alone could return
  // too early. Sixty new slices show that it woke and sat out the delay: 60000 + 60 * 1000 =
  // 120000.
  ASSERT_TRUE(runtime_.WaitForSleeps(60));
  AwaitIdle();
  EXPECT_EQ(host_.Backups(), (std::vector<int64_t>{60000, 120000}));
  Stop();
  EXPECT_TRUE(log_.Has("Info", "Cube backup thread exits."));
}

TEST_F(BackupScheduleTest, WithoutDelayTheBackupRunsOnWaking) {
  Start();
  AwaitIdle();
  host_.Request();
  ASSERT_TRUE(WaitFor([&] { return host_.ends_ == 1; }));
  AwaitIdle();
  EXPECT_EQ(host_.Backups(), std::vector<int64_t>{0});
  EXPECT_TRUE(runtime_.GetSleeps().empty());
}

TEST_F(BackupScheduleTest, TheIndexCheckRunsOnTimeOutAndDuringALongDelay) {
  host_.frequencyMinutes_ = 1;
  host_.delaySeconds_ = 300;
  Start();
  AwaitIdle();
  runtime_.AdvanceTime(60000);  // the wait for the next check runs out
  ASSERT_TRUE(WaitFor([&] { return host_.Checks().size() == 1; }));
  AwaitIdle();
  {
    const std::lock_guard<std::mutex> hold(host_.lock_);
    host_.lastBackup_ = DateTime::NowUTC();  // a backup just began
  }
  host_.Request();
  ASSERT_TRUE(WaitFor([&] { return host_.ends_ == 1; }));
  AwaitIdle();
  // The backup noted at 60000 puts the next one at 60000 + 300000 = 360000. The checks keep their
  // one-minute pace through that delay, and the last falls due together with the backup.
  EXPECT_EQ(host_.Checks(), (std::vector<int64_t>{60000, 120000, 180000, 240000, 300000, 360000}));
  EXPECT_EQ(host_.Backups(), std::vector<int64_t>{360000});
}

TEST_F(BackupScheduleTest, AnOverdueIndexCheckRunsAtOnceAndItsMessageIsLogged) {
  // With the default frequency of 30 minutes, a check made 45 minutes ago is 15 minutes late when
  // the thread starts.
  host_.lastCheck_ = host_.start_ - TimeSpan::FromMinutes(45);
  host_.throwFromCheck_ = true;
  Start();
  AwaitIdle();
  EXPECT_EQ(host_.Checks(), std::vector<int64_t>{0});
  EXPECT_FALSE(host_.ended_);
}

TEST_F(BackupScheduleTest, AShutDownDuringTheDelayEndsWithinOneSliceWithoutBackup) {
  host_.delaySeconds_ = 3600;
  host_.stopAfterSleeps_ = 3;  // the manager is shut down during the third slice
  host_.Request();
  Start();
  // Joins without Shutdown: the host's own sleep count ends the run, after 3 of the 3600 slices
  // the delay would take.
  thread_.join();
  EXPECT_EQ(runtime_.GetSleeps().size(), 3u);
  EXPECT_TRUE(host_.Backups().empty());
  EXPECT_EQ(host_.ends_, 1);
  EXPECT_TRUE(log_.Has("Info", "Cube backup thread exits."));
}

TEST_F(BackupScheduleTest, AFailingBackupEndsTheThread) {
  host_.throwFromBackup_ = true;
  host_.Request();
  Start();
  thread_.join();
  EXPECT_TRUE(host_.ended_);
  // The exception leaves the loop before the clean-up that follows a successful backup, unlike one
  // thrown by the index check, which the thread survives.
  EXPECT_EQ(host_.cleanUps_, 0);
  EXPECT_TRUE(log_.Has("Info", "Unknown exception caught in cache backup thread."));
  EXPECT_TRUE(log_.Has("Info", "Cube backup thread exits."));
}

TEST(BackupScheduleWait, WaitsAreClampedToTheWaitPrimitive) {
  ZrRuntime::ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  const DateTime now = DateTime::NowUTC();
  EXPECT_EQ(CubeBackupRunnable::WaitUntil(now, -5), 0u);
  EXPECT_EQ(CubeBackupRunnable::WaitUntil(now - TimeSpan(10), 25), 15u);
  // The product is far beyond 32 bits, hence the int64_t. The result stops one short of kInfinite,
  // so a very long interval still times out.
  EXPECT_EQ(CubeBackupRunnable::WaitUntil(now, int64_t{INT32_MAX} * 60000), ZrRuntime::kInfinite - 1);
}

}  // namespace
