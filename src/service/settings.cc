#include "service/settings.h"

#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "ingest/retention.h"
#include "platform/path.h"

namespace tollaven {
namespace {

bool IsPasswordKey(std::string_view key) {
  const std::string lower = TrimmedLower(key);
  return lower == "pwd" || lower == "password";
}

// Braced or quoted values nested deeper than this are masked whole.
constexpr int kMaxNesting = 8;

// Where the value that starts at `begin` opens and closes its braces or quotes: `open` is the
// position of "{", """ or "'" after leading blanks (npos for a plain value), `close` that of the
// matching closing character (the value's end when it is missing); a doubled closing character
// inside stands for itself.
struct Enclosure {
  size_t open = std::string_view::npos;
  size_t close = std::string_view::npos;
};

Enclosure FindEnclosure(std::string_view s, size_t begin) {
  Enclosure e;
  size_t i = begin;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i == s.size() || (s[i] != '{' && s[i] != '"' && s[i] != '\'')) return e;
  e.open = i;
  const char closing = s[i] == '{' ? '}' : s[i];
  for (++i; i < s.size(); ++i) {
    if (s[i] != closing) continue;
    if (i + 1 < s.size() && s[i + 1] == closing) {
      ++i;
      continue;
    }
    break;
  }
  e.close = i;
  return e;
}

std::string MaskEntries(std::string_view s, int depth);

// A value that is not a password's: the entries inside its braces or quotes are masked in turn.
std::string MaskInsideValue(std::string_view value, int depth) {
  const Enclosure e = FindEnclosure(value, 0);
  if (e.open == std::string_view::npos) return std::string(value);
  if (depth >= kMaxNesting) return "********";
  std::string out(value.substr(0, e.open + 1));
  out += MaskEntries(value.substr(e.open + 1, e.close - e.open - 1), depth + 1);
  if (e.close < value.size()) out += value.substr(e.close);
  return out;
}

// Entries are "key=value" separated by ";"; a value in braces or quotes runs to its closing
// character and may hold ";" (and entries of its own), the rest of it runs to the next ";".
std::string MaskEntries(std::string_view s, int depth) {
  std::string out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const size_t eq = s.find_first_of("=;", i);
    if (eq == std::string_view::npos || s[eq] == ';') {
      const size_t end = eq == std::string_view::npos ? n : eq + 1;
      out += s.substr(i, end - i);
      i = end;
      continue;
    }
    const Enclosure e = FindEnclosure(s, eq + 1);
    size_t end = s.find(';', e.open == std::string_view::npos ? eq + 1 : e.close);
    if (end == std::string_view::npos) end = n;
    out += s.substr(i, eq + 1 - i);
    const std::string_view value = s.substr(eq + 1, end - eq - 1);
    out += IsPasswordKey(s.substr(i, eq - i)) ? std::string("********")
                                              : MaskInsideValue(value, depth);
    if (end < n) out += ';';
    i = end + 1;
  }
  return out;
}

// A configured folder (not empty) as a folder path: ending with a separator, and under the
// data folder unless it is absolute by the platform's conventions.
std::string FolderUnderData(const std::string& configured, const std::string& data_folder) {
  std::string folder = configured;
  if (!IsPathSeparator(folder.back())) folder += PathSeparator();
  if (!IsAbsolutePath(folder)) folder = data_folder + folder;
  return folder;
}

}  // namespace

std::string MaskPasswords(const std::string& connection_string) {
  return MaskEntries(connection_string, 0);
}

std::string JoinRecordPattern(const std::string& regexp1, const std::string& regexp2,
                              const std::string& regexp3) {
  std::string pattern = regexp1;
  if (!regexp2.empty()) {
    pattern += "\r\n" + regexp2;
    if (!regexp3.empty()) pattern += "\r\n" + regexp3;
  }
  return pattern;
}

std::string NormaliseBackupFolder(const std::string& configured, const std::string& data_folder) {
  return FolderUnderData(configured, data_folder);
}

std::string NormaliseRejectFolder(const std::string& configured, const std::string& data_folder) {
  return FolderUnderData(configured, data_folder);
}

int32_t RetentionDays(const std::string& key, const std::string& value,
                      const std::string& ini_path) {
  int64_t days = 0;
  bool whole = value.size() <= 9;
  for (const char c : value) {
    if (c < '0' || c > '9') whole = false;
    if (whole) days = days * 10 + (c - '0');
  }
  if (!whole || days > kMostRetentionDays) {
    throw Error(key + "=" + value + ": not a whole number of days from 0 (keep for ever) to " +
                std::to_string(kMostRetentionDays) + ": " + ini_path);
  }
  return static_cast<int32_t>(days);
}

}  // namespace tollaven
