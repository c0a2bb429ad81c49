#pragma once

#include <cstdint>

namespace tollaven {

// A local calendar date and time of day, as the wall clock shows it.
struct LocalDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() const = 0;
  // The same moment as milliseconds since 1970-01-01 00:00 UTC, for timestamps that leave the
  // process (the metrics) and for how long a pass took.
  virtual int64_t UnixTimeMs() const = 0;
};

}  // namespace tollaven
