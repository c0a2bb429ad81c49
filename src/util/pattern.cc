#include "util/pattern.h"

#include <cstddef>

#include "base/ascii.h"
#include "base/error.h"

namespace tollaven {
namespace {

// Whether the pattern element at pattern[p] (not a "*") matches the character c. Sets `width`
// to the element's length in the pattern.
bool ElementMatches(std::string_view pattern, size_t p, unsigned char c, size_t& width) {
  const char element = pattern[p];
  width = 1;
  if (element == '?') return true;
  if (element == '#') return IsDigit(static_cast<char>(c));
  if (element != '[') return static_cast<unsigned char>(element) == c;

  const size_t close = pattern.find(']', p + 1);
  if (close == std::string_view::npos) {
    throw Error("invalid pattern: \"[\" without \"]\" in " + std::string(pattern));
  }
  width = close - p + 1;
  for (size_t i = p + 1; i < close; ++i) {
    const auto low = static_cast<unsigned char>(pattern[i]);
    if (i + 2 < close && pattern[i + 1] == '-') {
      const auto high = static_cast<unsigned char>(pattern[i + 2]);
      if (c >= low && c <= high) return true;
      i += 2;
    } else if (c == low) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool MatchesPattern(std::string_view text, std::string_view pattern) {
  // Greedy walk that, on a mismatch, lets the most recent "*" swallow one more character.
  // Only the latest star needs revisiting, so no run of stars backtracks exponentially.
  size_t t = 0;
  size_t p = 0;
  size_t star_p = std::string_view::npos;
  size_t star_t = 0;
  while (t < text.size()) {
    size_t width = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
    } else if (p < pattern.size() &&
               ElementMatches(pattern, p, static_cast<unsigned char>(text[t]), width)) {
      p += width;
      ++t;
    } else if (star_p != std::string_view::npos) {
      p = star_p;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p < pattern.size() && pattern[p] == '[' &&
      pattern.find(']', p + 1) == std::string_view::npos) {
    throw Error("invalid pattern: \"[\" without \"]\" in " + std::string(pattern));
  }
  return p == pattern.size();
}

}  // namespace tollaven
