#include "platform/event_log_json.h"

#include <cstdio>

#include "base/utf8.h"

namespace tollaven {

std::string EventLogJsonLine(int16_t type, int32_t id, const std::string& text) {
  std::string line =
      "{\"type\": " + std::to_string(type) + ", \"id\": " + std::to_string(id) + ", \"text\": \"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // A character of UTF-8 as it is; every other byte of 0x80 and above as itself escaped.
    char32_t code = 0;
    const size_t shown = c >= 0x80 ? Utf8ShownSequenceAt(text, i, code) : 0;
    if (shown > 0) {
      line.append(text, i, shown);
      i += shown - 1;
      continue;
    }
    switch (c) {
      case '"':
        line += "\\\"";
        break;
      case '\\':
        line += "\\\\";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
          line += escaped;
        } else {
          line += ch;
        }
    }
  }
  line += "\"}";
  return line;
}

const char* EventTypeName(int16_t type) {
  switch (type) {
    case 0:
      return "success";
    case 1:
      return "error";
    case 2:
      return "warning";
    default:
      return "information";
  }
}

std::string WithoutCrBeforeLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace tollaven

namespace tollaven {

std::string ForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t code = 0;
    const size_t shown = c >= 0x80 ? Utf8ShownSequenceAt(text, i, code) : 0;
    if (shown > 0) {
      out.append(text, i, shown);
      i += shown - 1;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tollaven
