// Passes a stream of state changes on at a bounded rate without losing the last one: the first
// `burst` changes go out at once, then at most `per_second`; a change that comes too soon is
// held, and whatever state is newest when the next slot opens goes out in one update. Used
// where every change would otherwise be one message to the desktop (the launcher badge a page
// can set thousands of times a second).
#pragma once

#include "core/rate_limit.h"

namespace vesk {

class UpdateThrottle {
 public:
  using Clock = RateLimit::Clock;

  enum class Step {
    SendNow,   // send the newest state now
    Schedule,  // send nothing now; call due() after retry_ms()
    Held,      // a send is already scheduled: it will carry this change too
  };

  UpdateThrottle(double burst, double per_second, Clock::time_point now = Clock::now())
      : limit_(burst, per_second, now), retry_ms_(per_second > 0 ? static_cast<unsigned>(1000.0 / per_second) : 1000) {}

  // A change of the state.
  Step change(Clock::time_point now = Clock::now()) {
    if (scheduled_) return Step::Held;
    if (limit_.take(now)) return Step::SendNow;
    scheduled_ = true;
    return Step::Schedule;
  }

  // The scheduled moment came: true means send the newest state now (nothing is scheduled any
  // more); false means wait retry_ms() again.
  bool due(Clock::time_point now = Clock::now()) {
    if (!limit_.take(now)) return false;
    scheduled_ = false;
    return true;
  }

  // How long to wait before calling due(): the time one slot takes to come back.
  unsigned retry_ms() const { return retry_ms_; }

 private:
  RateLimit limit_;
  unsigned retry_ms_;
  bool scheduled_ = false;
};

}  // namespace vesk
