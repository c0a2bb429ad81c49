#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tollaven {

// What the running capture program tells of itself through its status file, and what
// "--status" shows of it. Times are texts "yyyy-mm-dd hh:nn:ss UTC"; an empty one is "none".
struct CaptureStatus {
  struct Source {
    std::string name;  // as in "[Source <name>]"
    int64_t site = 0;
    std::string description;  // the start-up entry's line of the source
    std::string state;        // "connected", "waiting for a connection", "retrying", ...
    std::string detail;       // the peer or device, or the cause
    uint64_t bytes = 0;       // received since the program started
    std::string last_data;    // when the last bytes arrived
    uint64_t files_published = 0;
    // AlarmMinutes passed without a byte while connected or open; 0 when off.
    int64_t silent_minutes = 0;
    bool operator==(const Source&) const = default;
  };
  std::string started;
  std::string updated;
  bool stopped = false;  // the program stopped cleanly and wrote so
  std::vector<Source> sources;
  bool operator==(const CaptureStatus&) const = default;
};

// The status file's text: one "key=value" line each, a source's keys after its "source=" line.
// Line ends and other control characters in a value become blanks. Does not fail.
std::string FormatCaptureStatusFile(const CaptureStatus& status);
// The status file read back. Throws an Error naming the line that it cannot read.
CaptureStatus ParseCaptureStatusFile(const std::string& text);

// What "--status" prints, without a final line end: "Capture running (started ..., updated
// ...)" and each source, or, when `running` is false, "Capture not running (last seen ...)"
// with the figures marked as old. Does not fail.
std::string CaptureStatusText(const CaptureStatus& status, bool running);
// The same as one JSON object (see tollavencap(8) for its keys), without a final line end.
// Does not fail.
std::string CaptureStatusJson(const CaptureStatus& status, bool running);

}  // namespace tollaven
