#pragma once

#include <string>
#include <string_view>

namespace tollaven {

// The character classes and the case of the texts the system reads (records, settings, command
// lines, connection strings), by ASCII alone: a byte outside ASCII is never a blank, a digit or
// a letter, and its case never changes, whatever the locale.

// A space or a tab, as settings and command lines are padded.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text without the blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// The text without its blanks at either end, in lower case: how options and keys compare.
inline std::string TrimmedLower(std::string_view text) { return LowerAscii(TrimBlanks(text)); }

}  // namespace tollaven
