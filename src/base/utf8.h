#pragma once

#include <cstddef>
#include <string_view>

namespace tollaven {

// The length of the UTF-8 sequence that starts at text[at], with its code point in `code`; 0
// when no valid sequence starts there (a valid one is in its shortest form, no surrogate, at most
// U+10FFFF). `at` must be inside the text. Throws nothing.
size_t Utf8SequenceAt(std::string_view text, size_t at, char32_t& code);

// Whether the whole text is valid UTF-8 (in the sense above). Throws nothing.
bool IsUtf8(std::string_view text);

}  // namespace tollaven
