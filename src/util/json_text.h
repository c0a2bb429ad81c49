#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tollaven {

// The text as a JSON string, quotes included, valid UTF-8: a UTF-8 character that may be
// shown (Utf8ShownSequenceAt) as it is, and every other byte outside printable ASCII (a
// control, a byte that is no UTF-8) as \u00XX of its value, which ReadFlatJsonObject reads back
// as that byte.
std::string JsonString(std::string_view text);

// Reads one JSON object whose values are strings, numbers, true, false or null (no nested
// objects or arrays), as the status file holds it. Each value goes into `values` by its key:
// a string decoded (\u00XX back to its byte; a character above \u00FF fails), any other value
// as its text. Returns false, leaving `values` in an unspecified state, when the text is not
// such an object. Never throws but for running out of memory.
bool ReadFlatJsonObject(std::string_view text, std::map<std::string, std::string>& values);

}  // namespace tollaven
