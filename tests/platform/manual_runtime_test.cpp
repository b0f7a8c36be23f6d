/*
 * Checks the fake runtime on a single thread: sleeping and advancing move its clock, waits that
 * can be answered at once leave it still, and random numbers follow from the seed. The clock and
 * event tests install the runtime through ScopedRuntime before anything sleeps or waits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/sleep.h"
#include "platform/datatype/date_time.h"
#include "platform/runtime/manual_runtime.h"
#include "platform/synch/event.h"

namespace {

using ZrRuntime::ManualRuntime;

TEST(ManualRuntime, SleepsAreRecordedAndMoveTheClock) {
  ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  ZrBase::Sleep(5000);
  ZrBase::Sleep(0);
  runtime.AdvanceTime(250);
  ZrBase::Sleep(2000);
  EXPECT_EQ(runtime.GetSleeps(), (std::vector<uint32_t>{5000, 0, 2000}));
  // 5000 + 0 + 250 + 2000: the direct advance counts on the clock but is no sleep, so the list
  // above omits it.
  EXPECT_EQ(runtime.MonotonicMilliseconds(), 7250u);
  EXPECT_EQ(ZrDataType::DateTime::NowUTC() - ZrDataType::DateTime(ManualRuntime::kDefaultStartUTC),
            ZrDataType::TimeSpan(7250));
}

TEST(ManualRuntime, EventWaitsThatCannotBlockAnswerAtOnce) {
  ManualRuntime runtime;
  ZrRuntime::ScopedRuntime installed(runtime);
  auto manual = ZrSynch::CreateEvent(1);
  EXPECT_TRUE(manual->Wait(0));
  EXPECT_TRUE(manual->Wait(60000));  // stays set
  manual->Reset();
  EXPECT_FALSE(manual->Wait(0));

  // With false the event clears itself after one successful wait, unlike the one above, which
  // needs Reset.
  auto automatic = ZrSynch::CreateEvent(0, false);
  automatic->Set();
  EXPECT_TRUE(automatic->Wait(60000));
  EXPECT_FALSE(automatic->Wait(0));  // the first wait cleared it
  EXPECT_EQ(runtime.MonotonicMilliseconds(), 0u);
}

TEST(ManualRuntime, RandomNumbersRepeatForTheSameSeed) {
  ManualRuntime a(42), b(42), c(43);
  std::vector<uint64_t> fromA, fromB, fromC;
  for (int i = 0; i < 4; ++i) {
    fromA.push_back(a.Random());
    fromB.push_back(b.Random());
    fromC.push_back(c.Random());
  }
  EXPECT_EQ(fromA, fromB);
  EXPECT_NE(fromA, fromC);
}

}  // namespace
