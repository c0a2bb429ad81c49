#pragma once

#include "platform/clock.h"

namespace tollaven {

class PosixClock : public Clock {
 public:
  LocalDateTime Now() const override;
  int64_t UnixTimeMs() const override;
};

}  // namespace tollaven

namespace tollaven {

// The wall clock in UTC, which no daylight-saving change sets back.
class PosixUtcClock : public Clock {
 public:
  LocalDateTime Now() const override;
  int64_t UnixTimeMs() const override;
};

}  // namespace tollaven
