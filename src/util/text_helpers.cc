#include "util/text_helpers.h"

#include <cstddef>
#include <exception>

#include "base/ascii.h"
#include "base/error.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr size_t kMaxLength = kMaxSpacedText;

std::string TooLong(size_t length) {
  return "Overflow: a text of " + std::to_string(length) + " characters is too long";
}

}  // namespace

void RemoveMultipleSpaces(std::string_view text, std::string& out) {
  out.clear();
  Trap("RemoveMultipleSpaces", [&] {
    if (text.size() > kMaxLength) throw Error(TooLong(text.size()));
    out.resize(text.size());
    // Every character is written; the position moves on except over a space after a space.
    char* at = out.data();
    bool after_space = false;
    for (const char c : text) {
      const bool space = c == ' ';
      *at = c;
      if (!(space && after_space)) ++at;
      after_space = space;
    }
    out.resize(static_cast<size_t>(at - out.data()));
  });
}

std::string RemoveNonnumericChars(std::string_view text) {
  std::string digits;
  RemoveNonnumericChars(text, digits);
  return digits;
}

void RemoveNonnumericChars(std::string_view text, std::string& out) {
  out.clear();
  Trap("RemoveNonnumericChars", [&] {
    // The walk's 16-bit position would pass 32767 after the last character of such a text.
    if (text.size() >= kMaxLength) throw Error(TooLong(text.size()));
    out.resize(text.size());
    char* at = out.data();
    for (const char c : text) {
      *at = c;
      if (IsDigit(c)) ++at;
    }
    out.resize(static_cast<size_t>(at - out.data()));
  });
}

std::string QuotedHead(std::string_view text, size_t characters) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text.substr(0, characters)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 32 || byte > 126) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  if (text.size() > characters) out += "...";
  return out + "\"";
}

}  // namespace tollaven
