#pragma once

#include "platform/clock.h"

namespace tollaven {

// A clock that shows whatever the test sets.
class FakeClock : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(LocalDateTime now) : now_(now) {}
  LocalDateTime Now() const override { return now_; }
  // Counts on by `step_ms` at every call, so that a pass has a duration.
  int64_t UnixTimeMs() const override {
    const int64_t now = unix_ms_;
    unix_ms_ += step_ms;
    return now;
  }
  void Set(LocalDateTime now) { now_ = now; }
  void SetUnixTimeMs(int64_t ms) { unix_ms_ = ms; }

  int64_t step_ms = 0;

 private:
  LocalDateTime now_{2013, 12, 22, 10, 15, 0};
  mutable int64_t unix_ms_ = 1387703700000;  // 2013-12-22 09:15:00 UTC
};

}  // namespace tollaven
