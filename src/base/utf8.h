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

// The length of the valid UTF-8 sequence of two or more bytes that starts at text[at] when its
// character may be shown as it is, else 0 (an ASCII byte, a byte that starts no valid sequence,
// or a control: C1, U+0080 to U+009F; the line and paragraph separators U+2028 and U+2029;
// the bidirectional embeddings, overrides and isolates U+202A to U+202E and U+2066 to U+2069,
// which would turn the text around it), with the character in `code` whenever the sequence is
// valid. `at` must be inside the text. Throws nothing.
size_t Utf8ShownSequenceAt(std::string_view text, size_t at, char32_t& code);

}  // namespace tollaven
