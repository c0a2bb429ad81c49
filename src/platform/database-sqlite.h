#pragma once

#include <string>

#include "platform/database.h"

struct sqlite3;

namespace tollaven {

// The staging database on SQLite, opened directly. The file must exist: it is opened read-write
// and never created. Not for use from more than one thread at a time.
class SqliteConnection : public DatabaseConnection {
 public:
  // A relative "Database" of the connection string is taken relative to `executable_folder`.
  explicit SqliteConnection(std::string executable_folder);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Open(const std::string& connection_string) override;
  // Opens a new, empty database of its own in memory, which lives until the connection closes;
  // DatabasePath() is then ":memory:". For a check that runs a pass and must write no file.
  // Throws a DatabaseError when it cannot be made.
  void OpenInMemory();
  void OpenReadOnly(const std::string& connection_string) override;
  bool IsOpen() const override { return db_ != nullptr; }
  void Close() override;
  std::string DatabasePath() const override { return path_; }
  // SQLite's length limit, SQLITE_LIMIT_LENGTH.
  int64_t LongestValue() const override;
  void Execute(const std::string& sql, std::string_view kind) override;
  std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) override;

 private:
  void OpenWith(const std::string& connection_string, int flags);

  std::string executable_folder_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Text conversions between the bytes of the system (ISO-8859-1) and SQLite's UTF-8, into `out`
// (its old content replaced, its buffer reused). A UTF-8 character beyond U+00FF comes back as
// "?", a byte that is not valid UTF-8 as itself. NUL bytes are kept as they are. ASCII is the
// same in both, so an all-ASCII text is copied unchanged.
void Latin1ToUtf8(std::string_view bytes, std::string& out);
void Utf8ToLatin1(std::string_view utf8, std::string& out);

// Whether every byte is below 128, so that the text reads the same in ISO-8859-1 and UTF-8.
bool IsAscii(std::string_view bytes);

}  // namespace tollaven
