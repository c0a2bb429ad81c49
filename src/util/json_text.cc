#include "util/json_text.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tollaven {
namespace {

// Holds a view, so the text must outlive the reader. `at_` is not reset, so one reader serves one
// Read.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : text_(text) {}

  // Pairs are stored as they are read: `values` is not cleared first, and after a failure it may
  // hold the pairs before the error. A repeated key keeps its last value. A comma must be followed
  // by another key, so {"a":1,} fails.
  bool Read(std::map<std::string, std::string>& values) {
    Blanks();
    if (!Take('{')) return false;
    Blanks();
    if (Take('}')) return End();
    while (true) {
      std::string key;
      std::string value;
      Blanks();
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      if (!Value(value)) return false;
      values[key] = value;
      Blanks();
      if (Take('}')) return End();
      if (!Take(',')) return false;
    }
  }

 private:
  bool End() {
    Blanks();
    return at_ == text_.size();
  }
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  static int Hex(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = Hex(text_[at_++]);
            if (digit < 0) return false;
            code = code * 16 + digit;
          }
          if (code > 0xFF) return false;
          out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // The type is lost: null and "null" both give the text null, and a number keeps its spelling.
  // Arrays and nested objects match no form and fail.
  bool Value(std::string& out) {
    if (at_ < text_.size() && text_[at_] == '"') return String(out);
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out = word;
        return true;
      }
    }
    // A number: -?digits(.digits)?([eE][+-]?digits)?
    const size_t start = at_;
    Take('-');
    if (!Digits()) return false;
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    out = text_.substr(start, at_ - start);
    return true;
  }
  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    return at_ > start;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // A character of UTF-8 as it is; every other byte of 0x80 and above as itself escaped.
    char32_t code = 0;
    const size_t shown = c >= 0x80 ? Utf8ShownSequenceAt(text, i, code) : 0;
    if (shown > 0) {
      out.append(text.substr(i, shown));
      i += shown - 1;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

bool ReadFlatJsonObject(std::string_view text, std::map<std::string, std::string>& values) {
  return FlatObjectReader(text).Read(values);
}

}  // namespace tollaven
