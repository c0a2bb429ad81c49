#include "util/time_helpers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <system_error>

#include "base/ascii.h"
#include "base/error.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr int32_t kDay = 86400;
constexpr int32_t kHalfDay = 43200;

bool IsTwoDigits(std::string_view text, size_t at) {
  return IsDigit(text[at]) && IsDigit(text[at + 1]);
}

int32_t TwoDigits(std::string_view text, size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Rounds to the nearest whole number, an exact half to the even neighbour.
int32_t RoundToInt32(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  double rounded = floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded = floor + 1.0;
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
    throw Error("Overflow: " + std::to_string(value) + " is outside the range of a 32-bit count");
  }
  return static_cast<int32_t>(rounded);
}

// The last two digits of a count that is not negative, with a leading zero, at `at`.
void PutTwoDigits(char* at, int32_t number) {
  const int32_t last_two = number % 100;
  at[0] = static_cast<char>('0' + last_two / 10);
  at[1] = static_cast<char>('0' + last_two % 10);
}

}  // namespace

double ReadLenientNumber(std::string_view text) {
  // The number without its spaces, for from_chars; the sign is kept apart, as from_chars takes
  // no "+". A piece of a time has two characters, which a string keeps without an allocation.
  std::string number;
  bool negative = false;
  bool sign_allowed = true;
  bool point_seen = false;
  bool digit_seen = false;
  for (const char c : text) {
    if (c == ' ') continue;
    if (sign_allowed && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (IsDigit(c)) {
      number += c;
      digit_seen = true;
    } else if (c == '.' && !point_seen) {
      number += c;
      point_seen = true;
    } else {
      break;
    }
    sign_allowed = false;
  }
  if (!digit_seen) return 0.0;
  double value = 0.0;
  const char* const end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error != std::errc() || stop != end) {
    throw Error("Overflow: \"" + std::string(text) + "\" is out of range");
  }
  return negative ? -value : value;
}

int32_t TimeToSec(std::string_view text) {
  return Trap("TimeToSec", int32_t{0}, [&]() -> int32_t {
    if (text.size() != 5 && text.size() != 8 && text.size() != 10) return 0;
    // Fields of two digits each, as a record's times are printed, read as whole numbers: the
    // sum the lenient reading gives them, without its three conversions through a double. A
    // record passes two to four times through here (routines_bench's TimeToSec and AddTime
    // measure it).
    const bool seconds_field = text.size() != 5;
    if (IsTwoDigits(text, 0) && IsTwoDigits(text, 3) && (!seconds_field || IsTwoDigits(text, 6))) {
      return TwoDigits(text, 0) * 3600 + TwoDigits(text, 3) * 60 +
             (seconds_field ? TwoDigits(text, 6) : 0);
    }
    const double hours = ReadLenientNumber(text.substr(0, 2));
    const double minutes = ReadLenientNumber(text.substr(3, 2));
    const double seconds = text.size() == 5 ? 0.0 : ReadLenientNumber(text.substr(6, 2));
    return RoundToInt32((hours * 3600.0 + minutes * 60.0) + seconds);
  });
}

std::string SecToTime(int32_t seconds) {
  return Trap("SecToTime", std::string(), [&]() -> std::string {
    int32_t count = seconds;
    if (count <= -kHalfDay) {
      count %= kDay;
      if (count < 0) count += kDay;
    } else if (count < 0) {
      count = 0;
    }
    char text[8];
    PutTwoDigits(text, count / 3600);
    text[2] = ':';
    PutTwoDigits(text + 3, count % 3600 / 60);
    text[5] = ':';
    PutTwoDigits(text + 6, count % 60);
    return std::string(text, sizeof text);
  });
}

std::string AddTime(std::string_view first, std::string_view second) {
  return Trap("AddTime", std::string(), [&]() -> std::string {
    // Two-character fields keep each count within a few hundred thousand: no overflow.
    return SecToTime(TimeToSec(first) + TimeToSec(second));
  });
}

std::string SubTime(std::string_view first, std::string_view second) {
  return Trap("SubTime", std::string(),
              [&]() -> std::string { return SecToTime(TimeToSec(first) - TimeToSec(second)); });
}

}  // namespace tollaven
