// A token bucket: up to `burst` events at once, then `per_second` a second. Used where each event
// a page can ask for costs the desktop something real (a process started), so that a flood of
// calls is refused instead of carried out.
#pragma once

#include <algorithm>
#include <chrono>

namespace vesk {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit(double burst, double per_second, Clock::time_point now = Clock::now())
      : burst_(burst), per_second_(per_second), tokens_(burst), last_(now) {}

  // Takes one token if there is one.
  bool take(Clock::time_point now = Clock::now()) {
    if (now > last_) {
      const double seconds = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
      last_ = now;
    }
    // The refill is fractional: a token that is whole but for rounding counts as whole.
    if (tokens_ < 1.0 - 1e-9) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  double burst_;
  double per_second_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace vesk
