#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

// The JSON line of one event-log entry, without its line end: {"type": 1, "id": 109,
// "text": "..."}, the text exactly as built (CR LF between lines), each byte one character,
// bytes outside printable ASCII written as \u00XX. Every platform's event log appends these
// lines to the file that TOLLAVEN_EVENT_LOG names.
std::string EventLogJsonLine(int16_t type, int32_t id, const std::string& text);

// The name of an entry's type for the terminal copy: "success", "error", "warning".
const char* EventTypeName(int16_t type);

// The text with its lines joined by LF alone, for logs that show a CR as binary data.
std::string WithoutCrBeforeLf(const std::string& text);

// The text as standard error shows it: its lines (CR LF) joined by LF, and every other control
// character (a lone CR or LF, ESC, DEL, C1) written as \u00XX as in the JSON copy, so that a
// file name cannot move the cursor, set the terminal's title or begin a line of its own.
std::string ForTerminal(const std::string& text);

}  // namespace tollaven
