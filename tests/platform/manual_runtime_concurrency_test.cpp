#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime/manual_runtime.h"
#include "platform/synch/event.h"

namespace {

using ZrRuntime::ManualRuntime;

// A waiting thread finishes when the fake clock passes its deadline, and
// only then; a Set ends an untimed wait.
TEST(ManualRuntime, TimedWaitEndsWhenTheTestMovesTheClock) {
  ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  auto event = ZrSynch::CreateEvent(0);

  std::atomic<int> result{-1};
  std::thread waiter([&] { result = event->Wait(30000) ? 1 : 0; });
  ASSERT_TRUE(runtime.WaitForWaiters(1));
  runtime.AdvanceTime(29999);
  EXPECT_EQ(result.load(), -1);
  runtime.AdvanceTime(1);
  waiter.join();
  EXPECT_EQ(result.load(), 0);

  std::thread forever([&] { result = event->Wait(ZrSynch::kInfinite) ? 1 : 0; });
  ASSERT_TRUE(runtime.WaitForWaiters(1));
  runtime.AdvanceTime(1000000);
  EXPECT_EQ(runtime.GetWaiterCount(), 1u);
  event->Set();
  forever.join();
  EXPECT_EQ(result.load(), 1);
}

// Another thread's sleep moves the clock for everybody.
TEST(ManualRuntime, SleepOnOneThreadWakesAWaiterOnAnother) {
  ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  auto event = ZrSynch::CreateEvent(0);
  std::atomic<bool> signalled{true};
  std::thread waiter([&] { signalled = event->Wait(1000); });
  ASSERT_TRUE(runtime.WaitForWaiters(1));
  std::thread sleeper([&] { runtime.Sleep(1500); });
  sleeper.join();
  waiter.join();
  EXPECT_FALSE(signalled.load());
  EXPECT_EQ(runtime.MonotonicMilliseconds(), 1500u);
}

}  // namespace
