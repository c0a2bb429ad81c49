#include "platform/database-sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <vector>

#include "base/error.h"
#include "platform/connection_string.h"

namespace tollaven {
namespace {

[[noreturn]] void Fail(std::string_view kind, std::string_view message) {
  std::string description(kind);
  description += ": ";
  description += message;
  throw Error(description);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class SqliteStatement : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string kind)
      : db_(db), stmt_(stmt), kind_(std::move(kind)) {
    values_.resize(static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)) + 1);
  }
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void BindInt(int index, int64_t value) override {
    ReadyToBind();
    Check(sqlite3_bind_int64(stmt_, index, value));
  }

  void BindText(int index, std::string_view value) override {
    ReadyToBind();
    if (index < 1 || static_cast<size_t>(index) >= values_.size()) {
      Fail(kind_, "no parameter " + std::to_string(index));
    }
    // The converted text lives in the statement until the parameter is bound again, so SQLite
    // need not copy it, and its buffer is reused from one run to the next.
    std::string& text = values_[static_cast<size_t>(index)];
    Latin1ToUtf8(value, text);
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_STATIC));
  }

  bool Step() override {
    if (needs_reset_) {
      sqlite3_reset(stmt_);
      needs_reset_ = false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    needs_reset_ = true;
    if (rc == SQLITE_DONE) return false;
    Fail(kind_, sqlite3_errmsg(db_));
  }

  void Reset() override {
    sqlite3_reset(stmt_);
    needs_reset_ = false;
  }

  int64_t ColumnInt(int column) override { return sqlite3_column_int64(stmt_, column); }

  std::string ColumnText(int column) override {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    std::string out;
    if (text != nullptr) {
      Utf8ToLatin1(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))),
                   out);
    }
    return out;
  }

  int ColumnIndex(std::string_view name) override {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      const char* column = sqlite3_column_name(stmt_, i);
      if (column != nullptr && SameNameIgnoringCase(column, name)) return i;
    }
    Fail(kind_, "no column named " + std::string(name));
  }

 private:
  void ReadyToBind() {
    if (needs_reset_) Reset();
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(kind_, sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string kind_;
  std::vector<std::string> values_;
  bool needs_reset_ = false;
};

}  // namespace

void Latin1ToUtf8(std::string_view bytes, std::string& out) {
  // Most record text is ASCII: copy up to the first byte that needs two.
  size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  out.assign(bytes.data(), ascii);
  if (ascii == bytes.size()) return;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes.substr(ascii)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

void Utf8ToLatin1(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t length = 0;
    if (c < 0x80) {
      out += utf8[i++];
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
    }
    bool valid = length > 0 && i + length <= utf8.size();
    uint32_t code = length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (!valid) {
      out += utf8[i++];
      continue;
    }
    out += code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
}

SqliteConnection::SqliteConnection(std::string executable_folder)
    : executable_folder_(std::move(executable_folder)) {}

SqliteConnection::~SqliteConnection() { Close(); }

void SqliteConnection::SetConnectionString(const std::string& connection_string) {
  connection_string_ = connection_string;
}

void SqliteConnection::Open(const std::string& connection_string) {
  OpenWith(connection_string, SQLITE_OPEN_READWRITE);
}

void SqliteConnection::OpenReadOnly(const std::string& connection_string) {
  OpenWith(connection_string, SQLITE_OPEN_READONLY);
}

void SqliteConnection::OpenWith(const std::string& connection_string, int flags) {
  if (db_ != nullptr) Fail("open", "the connection is already open");
  const ConnectionSettings settings = ParseConnectionString(connection_string, executable_folder_);

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(settings.database.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    struct stat st {};
    if (::stat(settings.database.c_str(), &st) != 0) {
      throw Error("database file not found: " + settings.database);
    }
    Fail("open", message);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, settings.timeout_ms);
  const std::string pragma = "PRAGMA synchronous=" + settings.synchronous;
  if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    Fail("open", message);
  }
  db_ = db;
  path_ = settings.database;
}

void SqliteConnection::Close() {
  if (db_ == nullptr) return;
  // Statements still alive keep the connection until they are finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqliteConnection::Execute(const std::string& sql, std::string_view kind) {
  if (db_ == nullptr) Fail(kind, "the connection is not open");
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    Fail(kind, text);
  }
}

std::unique_ptr<Statement> SqliteConnection::Prepare(const std::string& sql,
                                                     std::string_view kind) {
  if (db_ == nullptr) Fail(kind, "the connection is not open");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    Fail(kind, sqlite3_errmsg(db_));
  }
  return std::make_unique<SqliteStatement>(db_, stmt, std::string(kind));
}

}  // namespace tollaven
