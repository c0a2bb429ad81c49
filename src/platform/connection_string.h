#pragma once

#include <string>
#include <string_view>

namespace tollaven {

// What a connection string asks of a SQLite database opened directly.
struct ConnectionSettings {
  // The database file, absolute.
  std::string database;
  // How long a statement waits for a lock held by another connection.
  int timeout_ms = 3000;
  // PRAGMA synchronous: "OFF", "NORMAL", "FULL" or "EXTRA".
  std::string synchronous = "NORMAL";
};

// Reads a connection string of "key=value" entries separated by ";". Keys compare without case;
// blanks around keys and values are trimmed; the first entry of a key counts.
//   Database    the file; a relative path is relative to `executable_folder` (required)
//   Timeout     the busy timeout in milliseconds (default 3000)
//   SyncPragma  OFF, NORMAL, FULL or EXTRA, any case (default NORMAL)
//   NoTXN       must be 0: a capture file's records are kept together by a transaction
//   Driver      must name a SQLite driver (contain "SQLite", any case)
//   LongNames, StepAPI and any other entry are accepted and change nothing.
// Throws an Error naming the entry that cannot be used.
ConnectionSettings ParseConnectionString(std::string_view text, std::string_view executable_folder);

}  // namespace tollaven
