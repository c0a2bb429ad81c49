/*
 * Builds the text forms of a log entry: the JSON line, the terminal line and the UTC time that
 * both can carry. The two escaping loops follow the same plan: a showable UTF-8 sequence is copied
 * whole, and other bytes outside printable ASCII are escaped one by one. They differ at line ends,
 * tabs, quotes and backslashes. The functions share no state and work only on their arguments,
 * apart from the one that reads the system clock.
 */
#include "platform/event_log_json.h"

#include <chrono>
#include <cstdio>

#include "base/utf8.h"

namespace tollaven {

std::string EventTimeText(int64_t unix_ms) {
  // Days since 1970 to a civil date (the proleptic Gregorian calendar), without the C library's
  // time zone state.
  int64_t days = unix_ms / 86400000;
  int64_t ms_of_day = unix_ms % 86400000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and -1 ms,
  // which becomes day -1 and 86399999 ms, the last millisecond of 1969.
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    --days;
  }
  // Counts days from 0000-03-01, in eras of 400 years or 146097 days. Years that begin in March
  // have the leap day last, so it shifts no other month. For 951782400000, days is 11016, z
  // 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, which gives day 29, month 2 and year
  // 2000.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began the March before, hence the added 1.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];  // room for any year the types can hold
  std::snprintf(
      text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
      static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
      static_cast<long long>(ms_of_day / 3600000), static_cast<long long>(ms_of_day / 60000 % 60),
      static_cast<long long>(ms_of_day / 1000 % 60), static_cast<long long>(ms_of_day % 1000));
  return text;
}

std::string EventTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return EventTimeText(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string EventLogJsonLine(int16_t type, int32_t id, const std::string& text,
                             const std::string& time) {
  std::string line =
      "{\"type\": " + std::to_string(type) + ", \"id\": " + std::to_string(id) + ", \"text\": \"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Unsigned, because a plain char may be negative from 0x80 up and would fail these range
    // tests.
    const auto c = static_cast<unsigned char>(ch);
    // A character of UTF-8 as it is; every other byte of 0x80 and above as itself escaped.
    char32_t code = 0;
    const size_t shown = c >= 0x80 ? Utf8ShownSequenceAt(text, i, code) : 0;
    if (shown > 0) {
      line.append(text, i, shown);
      // The loop's own ++i steps over the last byte of the sequence.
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
  line += "\"";
  // The time goes in without escaping, so it must hold nothing that JSON would need escaped.
  if (!time.empty()) line += ", \"time\": \"" + time + "\"";
  line += "}";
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
    // Only the CR directly before an LF goes: "a\r\r\nb" becomes "a\r\nb".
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

std::string TerminalEventLine(int16_t type, int32_t id, const std::string& text,
                              const std::string& time) {
  return time + " Event " + std::to_string(id) + " (" + EventTypeName(type) +
         "): " + ForTerminal(text) + "\n";
}

}  // namespace tollaven
