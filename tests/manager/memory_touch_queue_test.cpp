// The queue of moves: it takes a reference per put, refuses a put when full,
// gives the references back in the order they were put, lap after lap, and
// drops what is left when it goes.
#include <gtest/gtest.h>

#include <vector>

#include "CubeServer/manager/memory/touch_queue.h"

namespace {

struct Counted {
  void AddRef() { ++references; }
  void Release() { --references; }
  int references = 0;
};

TEST(MemoryTouchQueueTest, PutsAndTakesInOrderUntilFullLapAfterLap) {
  Counted objects[5];
  TouchQueue<Counted, 4> queue;
  std::vector<ZrBase::SmartPtrI<Counted>> taken;
  for (int lap = 0; lap < 6; ++lap) {
    // Two puts, a take, then fill up: the cells wrap around differently each lap.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.TryPut(&objects[i]));
    queue.TakeAll(taken);
    for (int i = 2; i < 6; ++i) ASSERT_TRUE(queue.TryPut(&objects[i % 5]));
    EXPECT_FALSE(queue.TryPut(&objects[4]));  // full: nothing put
    EXPECT_EQ(queue.Waiting(), 4u);
    EXPECT_EQ(objects[0].references, 1 + 1);  // taken once, waiting once
    queue.TakeAll(taken);
    EXPECT_EQ(queue.Waiting(), 0u);
    std::vector<Counted*> order;
    for (const auto& object : taken) order.push_back(object.Get());
    EXPECT_EQ(order, (std::vector<Counted*>{&objects[0], &objects[1], &objects[2], &objects[3], &objects[4],
                                            &objects[0]}))
        << "lap " << lap;
    taken.clear();
    for (const Counted& object : objects) ASSERT_EQ(object.references, 0);
  }
  {
    TouchQueue<Counted, 4> left;
    ASSERT_TRUE(left.TryPut(&objects[3]));
    EXPECT_EQ(objects[3].references, 1);
  }
  EXPECT_EQ(objects[3].references, 0);
}

}  // namespace
