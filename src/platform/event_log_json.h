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

}  // namespace tollaven
