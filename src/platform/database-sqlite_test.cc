#include "platform/database-sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

using testing_support::CreateStagingDatabase;
using testing_support::TempDir;

constexpr const char* kRowQuery =
    "SELECT rowid, prefix, SUBSTR(line1,1,255) AS line1, SUBSTR(line2,1,255) AS line2, "
    "SUBSTR(line3,1,255) AS line3 FROM cdr WHERE siteid = ?1 AND trunk = ?2 ORDER BY rowid";
constexpr const char* kInsert =
    "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (?1,?2,?3,?4,?5,?6)";

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

class SqliteConnectionTest : public testing::Test {
 protected:
  SqliteConnectionTest() : connection(dir.path()) { CreateStagingDatabase(Path("tollaven.dat")); }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  void Insert(int site, const std::string& trunk, const std::string& line1,
              const std::string& line2 = "") {
    auto insert = connection.Prepare(kInsert, "insert");
    insert->BindInt(1, site);
    insert->BindText(2, line1.substr(0, 1));
    insert->BindText(3, trunk);
    insert->BindText(4, line1);
    insert->BindText(5, line2);
    insert->BindText(6, "");
    EXPECT_FALSE(insert->Step());
  }

  TempDir dir;
  SqliteConnection connection;
};

TEST_F(SqliteConnectionTest, OpensAnExistingFileOnlyAndClosesAgain) {
  EXPECT_FALSE(connection.IsOpen());
  connection.Open("Database=tollaven.dat");  // beside the executable's folder
  EXPECT_TRUE(connection.IsOpen());
  EXPECT_EQ(connection.DatabasePath(), Path("tollaven.dat"));
  EXPECT_EQ(ErrorOf([&] { connection.Open("Database=tollaven.dat"); }),
            "open: the connection is already open");
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());

  // A wrong path is reported as such and creates nothing.
  EXPECT_EQ(ErrorOf([&] { connection.Open("Database=missing.dat;Timeout=10"); }),
            "database file not found: " + Path("missing.dat"));
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(::access(Path("missing.dat").c_str(), F_OK), -1);
  EXPECT_EQ(ErrorOf([&] { connection.Open("Database=tollaven.dat;NoTXN=1"); }).substr(0, 26),
            "connection string: NoTXN=1");
  EXPECT_EQ(ErrorOf([&] { connection.Execute("COMMIT", "commit"); }),
            "commit: the connection is not open");
}

// A read-only connection (the status report's) reads what a pass staged and changes nothing,
// whichever way a change is asked for; like Open, it creates no missing file.
TEST_F(SqliteConnectionTest, AReadOnlyConnectionReadsAndChangesNothing) {
  connection.Open("Database=tollaven.dat");
  Insert(7, "1", "N 001 02");
  connection.Close();
  connection.OpenReadOnly("Database=tollaven.dat;Timeout=10");
  EXPECT_TRUE(connection.IsOpen());
  EXPECT_EQ(connection.DatabasePath(), Path("tollaven.dat"));
  auto count = connection.Prepare("SELECT COUNT(*) FROM cdr", "count");
  ASSERT_TRUE(count->Step());
  EXPECT_EQ(count->ColumnInt(0), 1);
  count.reset();
  EXPECT_EQ(ErrorOf([&] { Insert(7, "1", "N 002 02"); }),
            "insert: attempt to write a readonly database");
  EXPECT_EQ(ErrorOf([&] { connection.Execute("DELETE FROM cdr", "delete"); }),
            "delete: attempt to write a readonly database");
  connection.Close();

  EXPECT_EQ(ErrorOf([&] { connection.OpenReadOnly("Database=missing.dat;Timeout=10"); }),
            "database file not found: " + Path("missing.dat"));
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(::access(Path("missing.dat").c_str(), F_OK), -1);
}

TEST_F(SqliteConnectionTest, AppliesTheSynchronousLevelAndAPageCacheOf32MiB) {
  for (const auto& [entry, level] :
       {std::pair{"OFF", 0}, {"normal", 1}, {"FULL", 2}, {"Extra", 3}}) {
    connection.Open(std::string("Database=tollaven.dat;SyncPragma=") + entry);
    auto pragma = connection.Prepare("PRAGMA synchronous", "pragma");
    ASSERT_TRUE(pragma->Step());
    EXPECT_EQ(pragma->ColumnInt(0), level) << entry;
    pragma = connection.Prepare("PRAGMA cache_size", "pragma");
    ASSERT_TRUE(pragma->Step());
    EXPECT_EQ(pragma->ColumnInt(0), -32768) << entry;  // negative: KiB
    pragma.reset();
    connection.Close();
  }
}

TEST_F(SqliteConnectionTest, ReportsFailuresWithTheStatementKind) {
  connection.Open("Database=tollaven.dat");
  EXPECT_EQ(ErrorOf([&] { connection.Prepare("SELECT siteid FROM nowhere", "site query"); }),
            "site query: no such table: nowhere");
  EXPECT_EQ(ErrorOf([&] { connection.Execute("COMMIT", "commit"); }),
            "commit: cannot commit - no transaction is active");
  auto query = connection.Prepare(kRowQuery, "row query");
  EXPECT_EQ(ErrorOf([&] { query->ColumnIndex("siteid"); }), "row query: no column named siteid");
}

TEST_F(SqliteConnectionTest, TextsComeBackAsTheSameBytesCutTo255Characters) {
  connection.Open("Database=tollaven.dat");
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string long_line = std::string(250, 'x') + "\xE4\xF6\xFC\xDF\xA0" + "tail";
  Insert(7, "000123", every_byte, long_line);
  Insert(8, "000123", "other site");
  Insert(7, "", "no trunk");
  Insert(7, "000123", "N it's second");

  auto rows = connection.Prepare(kRowQuery, "row query");
  const int rowid = rows->ColumnIndex("rowid");
  const int line1 = rows->ColumnIndex("LINE1");  // names compare without case, as fields do
  const int line2 = rows->ColumnIndex("line2");
  rows->BindInt(1, 7);
  rows->BindText(2, "000123");
  ASSERT_TRUE(rows->Step());
  EXPECT_EQ(rows->ColumnInt(rowid), 1);
  EXPECT_EQ(rows->ColumnText(line1), every_byte);
  EXPECT_EQ(rows->ColumnText(line2), long_line.substr(0, 255));
  ASSERT_TRUE(rows->Step());
  EXPECT_EQ(rows->ColumnInt(rowid), 4);
  EXPECT_EQ(rows->ColumnText(line1), "N it's second");
  EXPECT_FALSE(rows->Step());

  // The statement runs again with new values; the empty trunk selects its own rows.
  rows->BindText(2, "");
  ASSERT_TRUE(rows->Step());
  EXPECT_EQ(rows->ColumnText(line1), "no trunk");
  rows->Reset();
  rows.reset();
  connection.Close();

  // The file holds UTF-8 text, so other tools read the same characters.
  const auto staged = testing_support::ReadStagedRows(Path("tollaven.dat"));
  ASSERT_EQ(staged.size(), 4u);
  EXPECT_EQ(staged[0].line2, long_line);
  sqlite3* db = nullptr;
  sqlite3_open_v2(Path("tollaven.dat").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT hex(substr(line2, 251, 5)), length(line2) FROM cdr WHERE rowid=1",
                     -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "C3A4C3B6C3BCC39FC2A0");
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 259);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(SqliteConnectionTest, WaitsForALockUpToTheTimeoutAndThenFails) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path("tollaven.dat").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  connection.Open("Database=tollaven.dat;Timeout=100");
  auto insert = connection.Prepare(kInsert, "insert");
  for (int i = 1; i <= 6; ++i) insert->BindText(i, "1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { insert->Step(); }), "insert: database is locked");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));

  // Once the other connection lets go, the same statement runs.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(insert->Step());
  insert.reset();
  connection.Close();
  EXPECT_EQ(testing_support::ReadStagedRows(Path("tollaven.dat")).size(), 1u);
}

// The texts at the edges of the conversion: a byte above 127 in the first eight bytes, at the
// start of the second eight and in the tail after them; none; no text; a NUL, which is kept.
struct TextCase {
  const char* name;
  std::string latin1;
  std::string utf8;  // as the database file holds it
};

std::vector<TextCase> TextCases() {
  const std::string ascii = "0123456789abcdefg";  // two words of eight bytes and a tail of one
  auto with = [&ascii](size_t at) {
    std::string text = ascii;
    text[at] = '\xE9';
    return text;
  };
  auto encoded = [&ascii](size_t at) {
    return ascii.substr(0, at) + "\xC3\xA9" + ascii.substr(at + 1);
  };
  return {
      {"above 127 at the start", with(0), encoded(0)},
      {"above 127 in the middle", with(8), encoded(8)},
      {"above 127 at the end", with(16), encoded(16)},
      {"all ASCII", ascii, ascii},
      {"empty", "", ""},
      {"a NUL among ASCII", std::string("N\0x", 3), std::string("N\0x", 3)},
      {"a NUL beside a byte above 127", std::string("\xFF\0", 2), std::string("\xC3\xBF\0", 3)},
  };
}

TEST_F(SqliteConnectionTest, BoundTextsAndViewsOfColumnsKeepEveryByte) {
  connection.Open("Database=tollaven.dat");
  const std::vector<TextCase> cases = TextCases();
  {
    auto insert = connection.Prepare(kInsert, "insert");
    for (const TextCase& c : cases) {
      insert->BindInt(1, 1);
      // The prefix and the trunk as the pass binds them, known to be ASCII.
      insert->BindAsciiView(2, "N");
      insert->BindAsciiView(3, "000123");
      insert->BindTextView(4, c.latin1);  // a view, and a copy below
      insert->BindText(5, c.latin1);
      insert->BindTextView(6, c.latin1);
      EXPECT_FALSE(insert->Step()) << c.name;
    }
    // A view without bytes (as of a record without a trunk) is an empty text, not NULL, which
    // the table refuses.
    for (int i = 2; i <= 6; ++i) insert->BindTextView(i, std::string_view());
    EXPECT_FALSE(insert->Step());
    for (int i = 2; i <= 6; ++i) insert->BindAsciiView(i, std::string_view());
    EXPECT_FALSE(insert->Step());
  }
  auto rows = connection.Prepare(kRowQuery, "row query");
  rows->BindInt(1, 1);
  rows->BindTextView(2, "000123");
  for (const TextCase& c : cases) {
    ASSERT_TRUE(rows->Step()) << c.name;
    // The views of one row are valid together, each column converted into its own buffer.
    // SQLite's SUBSTR of the row query ends a text at its first NUL.
    const std::string cut = c.latin1.substr(0, c.latin1.find('\0'));
    const std::string_view line1 = rows->ColumnView(rows->ColumnIndex("line1"));
    const std::string_view line2 = rows->ColumnView(rows->ColumnIndex("line2"));
    const std::string line3 = rows->ColumnText(rows->ColumnIndex("line3"));
    EXPECT_EQ(line1, cut) << c.name;
    EXPECT_EQ(line2, cut) << c.name;
    EXPECT_EQ(line3, cut) << c.name;
  }
  EXPECT_FALSE(rows->Step());
  rows.reset();
  // A column read whole keeps its NUL.
  auto whole = connection.Prepare("SELECT line1 FROM cdr ORDER BY rowid", "whole");
  for (const TextCase& c : cases) {
    ASSERT_TRUE(whole->Step()) << c.name;
    EXPECT_EQ(whole->ColumnView(0), c.latin1) << c.name;
  }
  for (int empty = 0; empty < 2; ++empty) {
    ASSERT_TRUE(whole->Step());
    EXPECT_EQ(whole->ColumnView(0), "");
  }
  whole.reset();
  connection.Close();

  // The file holds UTF-8, whichever way the text was bound.
  sqlite3* db = nullptr;
  sqlite3_open_v2(Path("tollaven.dat").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT line1, line2, line3 FROM cdr ORDER BY rowid", -1, &stmt, nullptr);
  for (const TextCase& c : cases) {
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << c.name;
    // The blob of an empty text is NULL; the text's type tells it from an SQL NULL.
    EXPECT_EQ(sqlite3_column_type(stmt, 0), SQLITE_TEXT) << c.name;
    for (int column = 0; column < 3; ++column) {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      EXPECT_EQ(std::string(text == nullptr ? "" : text,
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column))),
                c.utf8)
          << c.name << ", column " << column;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The head of a column is what SUBSTR(column, 1, n) gives for every value a table can hold:
// texts the service stored, and what another tool may have stored (characters beyond Latin-1,
// bytes that are not UTF-8, blobs, numbers, NULL).
TEST_F(SqliteConnectionTest, TheHeadOfAColumnIsWhatSubstrGives) {
  const std::string long_latin1 = std::string(250, 'x') + "\xE4\xF6\xFC\xDF\xA0" + "tail";
  std::string long_utf8;
  Latin1ToUtf8(long_latin1, long_utf8);
  const struct {
    const char* name;
    std::string sql_value;  // as SQL, so that any type and any bytes can be stored
  } values[] = {
      {"ASCII", "'N 001 00 DN2011  T000123'"},
      {"Latin-1 as UTF-8", "CAST(X'61C3A962C3BF' AS TEXT)"},
      {"beyond Latin-1", "CAST(X'E282AC7CF09F988061' AS TEXT)"},
      {"a NUL inside", "CAST(X'616200C3A963' AS TEXT)"},
      {"a lone continuation byte", "CAST(X'6180BF62' AS TEXT)"},
      {"a lead byte with too many continuation bytes", "CAST(X'C3A9A9A961' AS TEXT)"},
      {"a lead byte without its continuation", "CAST(X'61C3' AS TEXT)"},
      {"a blob", "X'00C3A9FF61'"},
      // Texts of eight bytes and more, which are read a word at a time.
      {"a NUL inside a word", "CAST(X'6162630064656667686A' AS TEXT)"},
      {"Latin-1 inside a word", "CAST(X'61C3A962636465666768' AS TEXT)"},
      {"Latin-1 inside the second word", "CAST(X'6162636465666768C3A96970717273' AS TEXT)"},
      {"a blob with a NUL inside a word", "X'6162630064656667686A'"},
      {"a long ASCII text", "'" + std::string(300, 'a') + "'"},
      {"an integer", "1234567"},
      {"a real", "2.5"},
      {"NULL", "NULL"},
      {"empty", "''"},
  };
  std::string sql = "CREATE TABLE scratch (n INTEGER, v);";
  int n = 0;
  for (const auto& value : values) {
    sql += "INSERT INTO scratch VALUES (" + std::to_string(n++) + "," + value.sql_value + ");";
  }
  sql += "INSERT INTO scratch VALUES (" + std::to_string(n) + ",'" + long_utf8 + "');";
  testing_support::ExecuteSql(Path("tollaven.dat"), sql);

  connection.Open("Database=tollaven.dat");
  for (const size_t characters : {size_t{0}, size_t{1}, size_t{3}, size_t{255}}) {
    auto query = connection.Prepare(
        "SELECT v, SUBSTR(v, 1, " + std::to_string(characters) + ") FROM scratch ORDER BY n",
        "scratch");
    for (int row = 0; row <= n; ++row) {
      const std::string name = row < n ? values[row].name : "a long text";
      ASSERT_TRUE(query->Step()) << name;
      const std::string substr(query->ColumnView(1));
      EXPECT_EQ(query->ColumnHead(0, characters), substr) << name << ", " << characters;
    }
    EXPECT_FALSE(query->Step());
  }
  // The long text is cut after its 255th character, a Latin-1 letter of two bytes in UTF-8.
  auto query = connection.Prepare("SELECT v FROM scratch WHERE n = " + std::to_string(n), "long");
  ASSERT_TRUE(query->Step());
  EXPECT_EQ(query->ColumnHead(0, 255), long_latin1.substr(0, 255));
  query.reset();
  connection.Close();
}

TEST(TextConversionTest, ConvertsOnlyTheBytesAbove127) {
  std::string utf8 = "left over from before";
  std::string back = "left over from before";
  for (const TextCase& c : TextCases()) {
    EXPECT_EQ(IsAscii(c.latin1), c.latin1 == c.utf8) << c.name;
    Latin1ToUtf8(c.latin1, utf8);
    EXPECT_EQ(utf8, c.utf8) << c.name;
    Utf8ToLatin1(c.utf8, back);
    EXPECT_EQ(back, c.latin1) << c.name;
  }
}

TEST(TextConversionTest, Latin1AndUtf8RoundTrip) {
  std::string utf8;
  std::string back;
  Latin1ToUtf8("plain", utf8);
  EXPECT_EQ(utf8, "plain");
  Latin1ToUtf8("a\xE9z\xFF", utf8);
  EXPECT_EQ(utf8, "a\xC3\xA9z\xC3\xBF");
  Utf8ToLatin1(utf8, back);
  EXPECT_EQ(back, "a\xE9z\xFF");
  // Characters beyond Latin-1 and bytes that are not UTF-8, as another tool might store them.
  Utf8ToLatin1("\xE2\x82\xAC|\xF0\x9F\x98\x80|\xC3|\xFF", back);
  EXPECT_EQ(back, "?|?|\xC3|\xFF");
}

}  // namespace
}  // namespace tollaven
