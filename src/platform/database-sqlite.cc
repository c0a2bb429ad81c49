#include "platform/database-sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/connection_string.h"

namespace tollaven {
namespace {

// The page cache of a connection, in KiB: 32 MiB. SQLite's default of 2 MB is far smaller than
// the pages one transaction of a pass touches (about 17 MB for the inserts of a capture file of
// 100,000 records, about 34 MB for the deletes of a site of 200,000 rows), so that the cache
// spills into the database file in the middle of a transaction, and each spill syncs the
// rollback journal. The cache fills only as pages are read or changed and is freed when the
// connection closes at the end of the pass: it costs up to 32 MiB more memory while a pass runs,
// and nothing between passes. A larger cache makes the deletes of a large site faster still,
// for much more memory; bench/pass_floor_bench.cc measures both.
constexpr int kPageCacheKiB = 32768;

[[noreturn]] void Fail(std::string_view kind, std::string_view message) {
  std::string description(kind);
  description += ": ";
  description += message;
  throw DatabaseError(description);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// The size in bytes of the text's first `characters` characters as SQLite's SUBSTR counts them:
// a byte from 0xC0 up starts a character that takes every continuation byte (0x80 to 0xBF)
// after it, any other byte is a character of its own, and the text ends at a NUL. `ascii` tells
// whether those bytes are all ASCII, so that the head is not read a second time to learn it.
size_t Utf8Head(std::string_view utf8, size_t characters, bool& ascii) {
  ascii = true;
  size_t at = 0;
  for (; characters > 0 && at < utf8.size() && utf8[at] != '\0'; --characters) {
    const auto byte = static_cast<unsigned char>(utf8[at++]);
    if (byte < 0x80) continue;
    ascii = false;
    if (byte < 0xC0) continue;
    while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Whether every byte is ASCII and none is NUL, so that each byte is a character of its own and
// the text does not end before its last byte.
bool IsAsciiWithoutNul(std::string_view bytes) {
  return IsAscii(bytes) && bytes.find('\0') == std::string_view::npos;
}

class SqliteStatement : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string kind)
      : db_(db), stmt_(stmt), kind_(std::move(kind)) {
    values_.resize(static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)) + 1);
    columns_.resize(static_cast<size_t>(sqlite3_column_count(stmt_)));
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
    // The converted text lives in the statement until the parameter is bound again, so SQLite
    // need not copy it, and its buffer is reused from one run to the next.
    std::string& text = ValueBuffer(index);
    Latin1ToUtf8(value, text);
    BindBytes(index, text);
  }

  void BindTextView(int index, std::string_view value) override {
    ReadyToBind();
    if (IsAscii(value)) {
      ValueBuffer(index);  // checks the index, as the conversion below does
      BindBytes(index, value);
      return;
    }
    std::string& text = ValueBuffer(index);
    Latin1ToUtf8(value, text);
    BindBytes(index, text);
  }

  void BindAsciiView(int index, std::string_view ascii) override {
    ReadyToBind();
    ValueBuffer(index);  // checks the index
    BindBytes(index, ascii);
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

  std::string ColumnText(int column) override { return std::string(ColumnView(column)); }

  std::string_view ColumnView(int column) override { return Latin1View(column, Utf8Of(column)); }

  std::string_view ColumnHead(int column, size_t characters) override {
    // The type before the text is asked for, which does not change it.
    const bool blob = sqlite3_column_type(stmt_, column) == SQLITE_BLOB;
    const std::string_view utf8 = Utf8Of(column);
    // The common case, for a text as for a blob: its first `characters` bytes are ASCII without
    // a NUL, each one character, which are the head as they stand.
    const std::string_view bytes = utf8.substr(0, std::min(utf8.size(), characters));
    if (IsAsciiWithoutNul(bytes)) return bytes;
    if (blob) return Latin1View(column, bytes);
    bool ascii = true;
    const std::string_view head = utf8.substr(0, Utf8Head(utf8, characters, ascii));
    return ascii ? head : Latin1Copy(column, head);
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
  // The column's text in SQLite's memory, as UTF-8.
  std::string_view Utf8Of(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (text == nullptr) return {};
    // The byte count after the text: sqlite3_column_bytes gives the size of the UTF-8 form
    // that sqlite3_column_text made.
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  // The bytes of a UTF-8 text of the column as the system's: the text itself when it is ASCII,
  // otherwise its conversion in the column's buffer.
  std::string_view Latin1View(int column, std::string_view utf8) {
    return IsAscii(utf8) ? utf8 : Latin1Copy(column, utf8);
  }
  // The conversion of a UTF-8 text of the column, in the column's buffer.
  std::string_view Latin1Copy(int column, std::string_view utf8) {
    // A column that the statement did not count when it was prepared has no buffer yet.
    const auto index = static_cast<size_t>(column);
    if (index >= columns_.size()) columns_.resize(index + 1);
    std::string& out = columns_[index];
    Utf8ToLatin1(utf8, out);
    return out;
  }
  void ReadyToBind() {
    if (needs_reset_) Reset();
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(kind_, sqlite3_errmsg(db_));
  }
  std::string& ValueBuffer(int index) {
    if (index < 1 || static_cast<size_t>(index) >= values_.size()) {
      Fail(kind_, "no parameter " + std::to_string(index));
    }
    return values_[static_cast<size_t>(index)];
  }
  // SQLite reads the bytes where they are, without a copy, up to the parameter's next binding.
  // An empty view may have no bytes at all, which SQLite would take for NULL: it binds "".
  void BindBytes(int index, std::string_view bytes) {
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    Check(sqlite3_bind_text(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_STATIC));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string kind_;
  std::vector<std::string> values_;   // the converted texts of the parameters, by number
  std::vector<std::string> columns_;  // the converted texts of the current row, by column
  bool needs_reset_ = false;
};

}  // namespace

bool IsAscii(std::string_view bytes) {
  // Eight bytes at a time: the top bit of any byte above 127 survives the OR.
  constexpr uint64_t kTopBits = 0x8080808080808080u;
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & kTopBits) == 0;
}

void Latin1ToUtf8(std::string_view bytes, std::string& out) {
  if (IsAscii(bytes)) {
    out.assign(bytes);
    return;
  }
  out.clear();
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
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
  if (IsAscii(utf8)) {
    out.assign(utf8);
    return;
  }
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

void SqliteConnection::Open(const std::string& connection_string) {
  OpenWith(connection_string, SQLITE_OPEN_READWRITE);
}

void SqliteConnection::OpenInMemory() {
  if (db_ != nullptr) Fail("open", "the connection is already open");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    Fail("open", message);
  }
  sqlite3_extended_result_codes(db, 0);
  db_ = db;
  path_ = ":memory:";
}

void SqliteConnection::OpenReadOnly(const std::string& connection_string) {
  OpenWith(connection_string, SQLITE_OPEN_READONLY);
}

void SqliteConnection::OpenWith(const std::string& connection_string, int flags) {
  if (db_ != nullptr) Fail("open", "the connection is already open");
  const ConnectionSettings settings = ParseConnectionString(connection_string, executable_folder_);

  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(settings.database.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    // The folder or the file may be closed to this user, which is no missing file.
    struct stat st {};
    if (::stat(settings.database.c_str(), &st) != 0) {
      if (errno == EACCES) throw AccessDeniedError("permission denied: " + settings.database);
      throw DatabaseError("database file not found: " + settings.database);
    }
    if (::access(settings.database.c_str(), R_OK) != 0 && errno == EACCES) {
      throw AccessDeniedError("permission denied: " + settings.database);
    }
    Fail("open", message);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, settings.timeout_ms);
  const std::string pragmas = "PRAGMA synchronous=" + settings.synchronous +
                              "; PRAGMA cache_size=-" + std::to_string(kPageCacheKiB);
  if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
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

int64_t SqliteConnection::LongestValue() const {
  return sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1);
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
