#include "platform/clock-posix.h"

#include <ctime>

namespace tollaven {

LocalDateTime PosixClock::Now() const {
  // The conversion to local time, which takes the C library's time-zone lock, is made once a
  // second in each thread: the export reads the clock for every record it dates. The C library
  // reads the time zone once for localtime_r, so a second converts the same each time.
  thread_local bool any_converted = false;
  thread_local std::time_t converted = 0;
  thread_local LocalDateTime local_now;
  const std::time_t now = std::time(nullptr);
  if (!any_converted || now != converted) {
    std::tm local{};
    localtime_r(&now, &local);
    local_now = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour,        local.tm_min,     local.tm_sec};
    converted = now;
    any_converted = true;
  }
  return local_now;
}

int64_t PosixClock::UnixTimeMs() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Widened before multiplying, so that a 32-bit time_t cannot overflow.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t PosixUtcClock::UnixTimeMs() const { return PosixClock().UnixTimeMs(); }

}  // namespace tollaven

namespace tollaven {

LocalDateTime PosixUtcClock::Now() const {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

}  // namespace tollaven
