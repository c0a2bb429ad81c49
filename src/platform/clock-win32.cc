/*
 * Reads the Windows system time as local or UTC calendar fields and as Unix milliseconds.
 */
#include "platform/clock-win32.h"

#include <windows.h>

namespace tollaven {

LocalDateTime Win32Clock::Now() const {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  // SYSTEMTIME holds the full year and counts months from 1, so nothing is added.
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

int64_t Win32Clock::UnixTimeMs() const {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100-nanosecond intervals since 1601-01-01, of which 11644473600 seconds lie before 1970.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 10000 ticks make a millisecond; the division drops any remainder before the epoch is shifted.
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

}  // namespace tollaven

namespace tollaven {

LocalDateTime Win32UtcClock::Now() const {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  return {utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond};
}

}  // namespace tollaven
