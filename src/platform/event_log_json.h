#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

// The JSON line of one event-log entry, without its line end: {"type": 1, "id": 109,
// "text": "..."}, the text exactly as built (CR LF between lines): a UTF-8 character that may be
// shown (Utf8ShownSequenceAt) as it is, every other byte outside printable ASCII (a control, a
// byte that is no UTF-8) written as \u00XX of its value. Every platform's event log appends these
// lines to the file that TOLLAVEN_EVENT_LOG names.
// With a `time` (EventTimeText), the line ends with it: ..., "text": "...", "time":
// "2027-01-02T03:04:05.678Z"}.
std::string EventLogJsonLine(int16_t type, int32_t id, const std::string& text,
                             const std::string& time = "");

// A time in milliseconds since 1970 (UTC) as ISO 8601 with milliseconds,
// "2027-01-02T03:04:05.678Z". Does not fail.
std::string EventTimeText(int64_t unix_ms);
// The system's time now, as EventTimeText writes it.
std::string EventTimeNow();

// The terminal's copy of an entry, with its line end: the time (EventTimeText, so that kills and
// reconnects can be placed as in the journal), "Event", the id, the type's name and the text as
// ForTerminal shows it, as in "2027-01-02T03:04:05.678Z Event 109 (error): ...".
std::string TerminalEventLine(int16_t type, int32_t id, const std::string& text,
                              const std::string& time);

// The name of an entry's type for the terminal copy: "success", "error", "warning".
const char* EventTypeName(int16_t type);

// The text with its lines joined by LF alone, for logs that show a CR as binary data.
std::string WithoutCrBeforeLf(const std::string& text);

// The text as standard error shows it: its lines (CR LF) joined by LF, UTF-8 characters as
// they are, and every other byte outside printable ASCII (a lone CR or LF, ESC, DEL, the bytes
// of a C1 control or a bidirectional override, a byte that is no UTF-8) written as \u00XX as
// in the JSON copy, so that a file name cannot move the cursor, set the terminal's title, turn
// the line around or begin a line of its own.
std::string ForTerminal(const std::string& text);

}  // namespace tollaven
