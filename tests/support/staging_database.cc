/*
 * Builds, changes and reads back SQLite staging databases for tests. Each public database function
 * opens its own connection and closes it before returning, so callers share nothing but the file.
 * Failures to open, or to run SQL text, surface as std::runtime_error.
 */
#include "support/staging_database.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/database-sqlite.h"

namespace tollaven::testing_support {
namespace {

sqlite3* OpenFile(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // SQLite usually hands back a handle even when opening fails; it holds the error text, so the
  // message is copied before the close.
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("could not open " + path + ": " + message);
  }
  return db;
}

// Takes over the connection on failure: it closes db before throwing, so callers close it only
// after a normal return.
void Run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "failed";
    sqlite3_free(message);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + text);
  }
}

std::string Text(sqlite3_stmt* stmt, int column) {
  // The text call comes before sqlite3_column_bytes, which then gives the length of the UTF-8
  // form. A NULL column yields an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  std::string out;
  if (text != nullptr) {
    Utf8ToLatin1(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))), out);
  }
  return out;
}

}  // namespace

void CreateStagingDatabase(const std::string& path) {
  std::ifstream in(TOLLAVEN_SOURCE_DIR "/schema/tollaven.sql", std::ios::binary);
  std::stringstream schema;
  schema << in.rdbuf();
  // Checked before the open, so a missing schema leaves no new database file behind.
  if (schema.str().empty()) throw std::runtime_error("schema file not found");
  sqlite3* db = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Run(db, schema.str());
  sqlite3_close(db);
}

void ExecuteSql(const std::string& path, const std::string& sql) {
  // Without SQLITE_OPEN_CREATE a mistyped path throws instead of making an empty database.
  sqlite3* db = OpenFile(path, SQLITE_OPEN_READWRITE);
  Run(db, sql);
  sqlite3_close(db);
}

void PrintTo(const StagedRow& row, std::ostream* os) {
  *os << "{" << row.siteid << ", \"" << row.prefix << "\", \"" << row.trunk << "\", \"" << row.line1
      << "\", \"" << row.line2 << "\", \"" << row.line3 << "\"}";
}

std::vector<StagedRow> ReadStagedRows(const std::string& path) {
  sqlite3* db = OpenFile(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT siteid, prefix, trunk, line1, line2, line3 FROM cdr ORDER BY rowid",
                     -1, &stmt, nullptr);
  std::vector<StagedRow> rows;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(stmt, 0), Text(stmt, 1), Text(stmt, 2), Text(stmt, 3),
                    Text(stmt, 4), Text(stmt, 5)});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

}  // namespace tollaven::testing_support
