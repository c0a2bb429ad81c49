#pragma once

#include <string_view>

namespace tollaven {

// The pattern test: true when the whole text matches the whole pattern. In a pattern "?" is any
// one character, "*" any run of characters (none included), "#" one digit 0 to 9, and a bracket
// list such as "[AT]" or "[0-9]" one character out of the listed characters and ranges; every
// other character stands for itself. Characters compare by their codes, so case counts.
// Runs in time proportional to the text times the pattern at worst, whatever the stars.
// Throws an Error for a bracket list without its closing "]".
bool MatchesPattern(std::string_view text, std::string_view pattern);

}  // namespace tollaven
