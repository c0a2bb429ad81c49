#pragma once

#include <string>
#include <string_view>

namespace tollaven {

// Collapses every run of spaces to one space; only the space character counts and nothing is
// trimmed. Traps its failures: on one (a text of more than 32767 characters) it reports under
// "RemoveMultipleSpaces" and returns an empty text.
std::string RemoveMultipleSpaces(std::string_view text);

// Keeps the digits 0 to 9 of the text, in order, and drops every other character. Traps its
// failures: on one (a text of 32767 characters or more) it reports under
// "RemoveNonnumericChars" and returns an empty text.
std::string RemoveNonnumericChars(std::string_view text);

}  // namespace tollaven
