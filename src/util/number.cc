#include "util/number.h"

#include <cstddef>

#include "base/ascii.h"
#include "base/error.h"

namespace tollaven {
namespace {

std::string Quoted(std::string_view what, std::string_view text) {
  std::string s(what);
  s += " \"";
  s += text;
  s += '"';
  return s;
}

}  // namespace

int32_t ParseInt32(std::string_view text, std::string_view what) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Beyond this the value is out of range however it rounds; digits keep counting for syntax.
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t whole = 0;
  size_t digits = 0;
  for (; i < n && IsDigit(text[i]); ++i, ++digits) {
    if (whole < kCap) whole = whole * 10 + (text[i] - '0');
  }
  // Rounding looks at the first fraction digit and whether any later one is non-zero.
  int first_fraction = 0;
  bool rest_nonzero = false;
  if (i < n && text[i] == '.') {
    ++i;
    for (size_t k = 0; i < n && IsDigit(text[i]); ++i, ++digits, ++k) {
      if (k == 0) {
        first_fraction = text[i] - '0';
      } else if (text[i] != '0') {
        rest_nonzero = true;
      }
    }
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (digits == 0 || i != n) throw Error(Quoted(what, text) + " is not a number");

  if (first_fraction > 5 || (first_fraction == 5 && (rest_nonzero || whole % 2 == 1))) ++whole;
  const int64_t value = negative ? -whole : whole;
  if (value < INT32_MIN || value > INT32_MAX) {
    throw Error(Quoted(what, text) + " is outside the range of a 32-bit integer");
  }
  return static_cast<int32_t>(value);
}

}  // namespace tollaven
