#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tollaven {

// The longest text RemoveMultipleSpaces takes: lengths are counted in signed 16 bits.
inline constexpr size_t kMaxSpacedText = 32767;

// Collapses every run of spaces to one space, into `out` in place of what it held; only the
// space character counts and nothing is trimmed. `text` must not lie in `out`. The text comes
// back in a buffer of the caller's, so that a caller that keeps one, as the cutting of every
// record line into tokens does, collapses a line without an allocation. Traps its failures: on
// one (a text of more than 32767 characters) it reports under "RemoveMultipleSpaces" and leaves
// `out` empty.
void RemoveMultipleSpaces(std::string_view text, std::string& out);

// Keeps the digits 0 to 9 of the text, in order, and drops every other character. Traps its
// failures: on one (a text of 32767 characters or more) it reports under
// "RemoveNonnumericChars" and returns an empty text.
std::string RemoveNonnumericChars(std::string_view text);

// RemoveNonnumericChars into `out`, in place of what it held, which it leaves empty on a
// failure; `text` must not lie in `out`. A caller that keeps the text, as the call record's
// fields are kept, keeps the digits without an allocation.
void RemoveNonnumericChars(std::string_view text, std::string& out);

// A record's text for one line of an event: its first `characters` bytes (and "..." when there
// were more) between double quotes, with a backslash, a double quote and every byte below 32
// or above 126 written as "\\", "\"" and "\xNN".
std::string QuotedHead(std::string_view text, size_t characters);

}  // namespace tollaven
