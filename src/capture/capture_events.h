#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/report.h"

namespace tollaven {

// Event ids of the capture program's entries (types as the service's: 0 success, 1 error,
// 2 warning).
inline constexpr int32_t kCaptureEventStarted = 120;    // type 0: settings and sources
inline constexpr int32_t kCaptureEventConnected = 121;  // type 0: a source is (back) up
inline constexpr int32_t kCaptureEventLost = 122;       // type 2: a source failed or was lost
inline constexpr int32_t kCaptureEventError = 123;      // type 1: any other error
inline constexpr int32_t kCaptureEventRefused = 124;    // type 2: a peer not in AllowFrom
inline constexpr int32_t kCaptureEventStopped = 125;    // type 0: the program stops
inline constexpr int32_t kCaptureEventSilent = 126;     // type 2: no byte for AlarmMinutes
inline constexpr int32_t kCaptureEventAwake = 127;      // type 0: bytes again after that

// Reports an error of the capture program: event 123, type 1, the lines joined as LogEvent
// joins them. Throws only what building the entry's text throws.
inline void ReportCaptureError(const std::vector<std::string>& lines) {
  LogEvent(kTypeError, kCaptureEventError, lines);
}

// The report of a procedure whose failure ends the program: event 123 with the description;
// returns the exit status 1.
inline int ReportCaptureFailure(const std::string& error) {
  ReportCaptureError({error});
  return 1;
}

}  // namespace tollaven
