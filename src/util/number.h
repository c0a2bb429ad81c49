#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollaven {

// Converts a text "as a number" to a signed 32-bit integer: optional blanks, an optional sign,
// decimal digits with at most one decimal point ("5." and ".5" count, a lone "." does not),
// optional blanks. The value is rounded to the nearest integer, an exact half to the even one.
// Throws an Error naming `what` and the text for anything else (a conversion error) and for a
// value outside 32 bits (an overflow error).
int32_t ParseInt32(std::string_view text, std::string_view what);

}  // namespace tollaven
