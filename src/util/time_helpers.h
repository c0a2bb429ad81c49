#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollaven {

// The lenient number reading: spaces are ignored wherever they stand; then an optional sign,
// decimal digits and at most one decimal point followed by more digits are read up to the first
// character that does not fit. Gives 0 when no digit was read ("7:" reads 7, "ab" reads 0).
// Throws an Error for a number beyond the range of a double.
double ReadLenientNumber(std::string_view text);

// Seconds of a time text, by its length: 5 characters are hh:nn, 8 are hh:nn:ss and 10 are
// hh:nn:ss with two more characters ignored; any other length gives 0. The separators are not
// examined, each two-character field goes through ReadLenientNumber and the sum is rounded to the
// nearest second, an exact half to the even one. Fields are not range-checked (00:99:99 is 6039).
// Traps its failures: on one it reports under "TimeToSec" and returns 0.
int32_t TimeToSec(std::string_view text);

// The time text "hh:nn:ss" of a count of seconds. Hours are not wrapped at 24 but keep only their
// last two digits (90000 is 25:00:00, 360000 is 00:00:00). A negative count is a leg whose end
// time lies before its start: from 12 hours before (-43200) on, the end lies after midnight and
// whole days are added until the count is 0 to 86399; a smaller negative count is "00:00:00".
// Traps its failures: on one it reports under "SecToTime" and returns an empty text.
std::string SecToTime(int32_t seconds);

// SecToTime of TimeToSec(first) + TimeToSec(second). Traps its failures: on one it reports under
// "AddTime" and returns an empty text.
std::string AddTime(std::string_view first, std::string_view second);

// SecToTime of TimeToSec(first) - TimeToSec(second). Traps its failures: on one it reports under
// "SubTime" and returns an empty text.
std::string SubTime(std::string_view first, std::string_view second);

}  // namespace tollaven
