/*
 * Parses a connection string in one pass over its semicolons, filling a ConnectionSettings that
 * starts from its defaults. Each known key has a flag set at its first entry, so a repeat is
 * skipped before its value is even checked. A bad value ends the parse at once through Refuse; a
 * missing Database shows only after the loop.
 */
#include "platform/connection_string.h"

#include <charconv>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/path.h"

namespace tollaven {
namespace {

// Callers pass the key in its documented spelling, so "TIMEOUT=3s" is reported as "Timeout=3s".
[[noreturn]] void Refuse(std::string_view key, std::string_view value, std::string_view why) {
  std::string description = "connection string: ";
  description += key;
  description += "=";
  description += value;
  description += " ";
  description += why;
  throw Error(description);
}

}  // namespace

ConnectionSettings ParseConnectionString(std::string_view text,
                                         std::string_view executable_folder) {
  ConnectionSettings settings;
  bool have_database = false;
  bool have_timeout = false;
  bool have_sync = false;
  bool have_notxn = false;
  bool have_driver = false;

  size_t start = 0;
  // A start equal to the size is one last empty entry, as after "a=1;", and is skipped for want of
  // an equals sign. After the final entry, end + 1 passes the size and stops the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;

    // Only the first equals sign splits, so a value may contain others.
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = UpperAscii(TrimBlanks(entry.substr(0, eq)));
    const std::string_view value = TrimBlanks(entry.substr(eq + 1));

    if (key == "DATABASE") {
      if (have_database) continue;
      have_database = true;
      if (value.empty()) Refuse("Database", value, "names no database file");
      if (IsAbsolutePath(value)) {
        settings.database = value;
      } else {
        settings.database = executable_folder;
        // The emptiness test must come first, because back() needs a character. "/opt/tollaven"
        // and "x.db" give "/opt/tollaven/x.db" where the separator is a slash.
        if (settings.database.empty() || !IsPathSeparator(settings.database.back())) {
          settings.database += PathSeparator();
        }
        settings.database += value;
      }
    } else if (key == "TIMEOUT") {
      if (have_timeout) continue;
      have_timeout = true;
      int ms = -1;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // from_chars stops at the first character that is no digit, so "3s" is caught by ptr,
      // 99999999999 by ec and "-1" by the sign test. Zero is accepted.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || ms < 0) {
        Refuse("Timeout", value, "is not a number of milliseconds");
      }
      settings.timeout_ms = ms;
    } else if (key == "SYNCPRAGMA") {
      if (have_sync) continue;
      have_sync = true;
      const std::string level = UpperAscii(value);
      if (level != "OFF" && level != "NORMAL" && level != "FULL" && level != "EXTRA") {
        Refuse("SyncPragma", value, "is not OFF, NORMAL, FULL or EXTRA");
      }
      // Stored in upper case, so "off" becomes one of the four documented words.
      settings.synchronous = level;
    } else if (key == "NOTXN") {
      if (have_notxn) continue;
      have_notxn = true;
      // Compared as text, so even "00" is refused.
      if (value != "0") {
        Refuse("NoTXN", value,
               "is not supported: the records of a capture file are staged in one transaction");
      }
    } else if (key == "DRIVER") {
      if (have_driver) continue;
      have_driver = true;
      if (UpperAscii(value).find("SQLITE") == std::string::npos) {
        Refuse("Driver", value, "is not a SQLite driver");
      }
    }
  }
  if (!have_database) throw Error("connection string: no Database entry names the database file");
  return settings;
}

}  // namespace tollaven
