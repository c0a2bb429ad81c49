#include "service/settings.h"

#include <string_view>

#include "platform/path.h"

namespace tollaven {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsPasswordKey(std::string_view key) {
  std::string lower(Trim(key));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "pwd" || lower == "password";
}

}  // namespace

std::string DefaultConnectionString(const std::string& executable_folder) {
  return "Driver=SQLite3 ODBC Driver;Database=" + executable_folder + PathSeparator() +
         "tollaven.dat;LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
}

std::string MaskPasswords(const std::string& connection_string) {
  std::string out;
  size_t i = 0;
  const size_t n = connection_string.size();
  while (i < n) {
    // One entry runs to the next ";", except inside a value in braces, which may hold ";".
    const size_t eq = connection_string.find_first_of("=;", i);
    if (eq == std::string::npos || connection_string[eq] == ';') {
      const size_t end = eq == std::string::npos ? n : eq + 1;
      out.append(connection_string, i, end - i);
      i = end;
      continue;
    }
    size_t value_start = eq + 1;
    while (value_start < n && connection_string[value_start] == ' ') ++value_start;
    size_t end = connection_string.find(';', value_start);
    if (value_start < n && connection_string[value_start] == '{') {
      const size_t close = connection_string.find('}', value_start);
      end = close == std::string::npos ? std::string::npos
                                       : connection_string.find(';', close);
    }
    if (end == std::string::npos) end = n;
    const std::string_view key(connection_string.data() + i, eq - i);
    out.append(connection_string, i, eq + 1 - i);
    if (IsPasswordKey(key)) {
      out += "********";
    } else {
      out.append(connection_string, eq + 1, end - eq - 1);
    }
    if (end < n) out += ';';
    i = end + 1;
  }
  return out;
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
  std::string folder = configured;
  if (!IsPathSeparator(folder.back())) folder += PathSeparator();
  if (!IsAbsolutePath(folder)) folder = data_folder + folder;
  return folder;
}

}  // namespace tollaven
