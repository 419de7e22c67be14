#include "core/update_throttle.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using std::chrono::milliseconds;
using Step = UpdateThrottle::Step;

TEST(UpdateThrottle, BurstGoesOutThenChangesAreHeldIntoOneScheduledSend) {
  const auto t0 = UpdateThrottle::Clock::time_point{} + std::chrono::hours(1);
  UpdateThrottle throttle(3, 10, t0);
  EXPECT_EQ(throttle.retry_ms(), 100u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.change(t0), Step::SendNow) << i;
  // Over the burst: one send is scheduled, and every later change rides on it.
  EXPECT_EQ(throttle.change(t0), Step::Schedule);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(throttle.change(t0 + milliseconds(i % 50)), Step::Held);
  // Too early (a timer that fired early, or a clock that went back): wait again.
  EXPECT_FALSE(throttle.due(t0 + milliseconds(50)));
  EXPECT_EQ(throttle.change(t0 + milliseconds(60)), Step::Held);
  EXPECT_TRUE(throttle.due(t0 + milliseconds(100)));
  // Nothing scheduled any more: the next change is judged afresh.
  EXPECT_EQ(throttle.change(t0 + milliseconds(110)), Step::Schedule);
  EXPECT_TRUE(throttle.due(t0 + milliseconds(200)));
  // After a quiet time the burst is back.
  const auto later = t0 + std::chrono::seconds(10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.change(later), Step::SendNow) << i;
  EXPECT_EQ(throttle.change(later), Step::Schedule);
}

}  // namespace
}  // namespace vesk
