#pragma once

#include "platform/clock.h"

namespace tollaven {

class Win32Clock : public Clock {
 public:
  LocalDateTime Now() const override;
  int64_t UnixTimeMs() const override;
};

}  // namespace tollaven

namespace tollaven {

// The wall clock in UTC (GetSystemTime), which no daylight-saving change sets back.
class Win32UtcClock : public Clock {
 public:
  LocalDateTime Now() const override;
  int64_t UnixTimeMs() const override { return Win32Clock().UnixTimeMs(); }
};

}  // namespace tollaven
