#pragma once

#include "platform/clock.h"

namespace tollaven {

// A clock that shows whatever the test sets.
class FakeClock : public Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(LocalDateTime now) : now_(now) {}
  LocalDateTime Now() const override { return now_; }
  void Set(LocalDateTime now) { now_ = now; }

 private:
  LocalDateTime now_{2013, 12, 22, 10, 15, 0};
};

}  // namespace tollaven
