#include "core/rate_limit.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using std::chrono::milliseconds;

TEST(RateLimit, BurstThenSteadyRateAndNeverMoreThanTheBurstSaved) {
  const auto t0 = RateLimit::Clock::time_point{} + std::chrono::hours(1);
  RateLimit limit(3, 2, t0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take(t0)) << i;
  EXPECT_FALSE(limit.take(t0));
  EXPECT_FALSE(limit.take(t0 + milliseconds(499)));
  EXPECT_TRUE(limit.take(t0 + milliseconds(500)));  // 2 a second: one more after half a second
  EXPECT_FALSE(limit.take(t0 + milliseconds(500)));
  // A long quiet time saves up no more than the burst.
  const auto later = t0 + std::chrono::hours(2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take(later)) << i;
  EXPECT_FALSE(limit.take(later));
  // A clock that goes back gives nothing.
  EXPECT_FALSE(limit.take(t0));
}

}  // namespace
}  // namespace vesk
