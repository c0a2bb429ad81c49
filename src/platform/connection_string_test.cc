/*
 * Checks ParseConnectionString from both sides with two tables of cases. Each row of the first
 * table gives a string and the settings it must yield; each row of the second gives a string and
 * the exact error text it must raise. Both tests pass the same executable folder, so the expected
 * path of a relative file can be built from it. A new rule of the parser is covered by adding a
 * row, without a new test body.
 */
#include "platform/connection_string.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "platform/path.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

constexpr const char* kFolder = "/opt/tollaven";

struct GoodCase {
  const char* text;
  // The file, or its path beside the executable when `beside_executable`.
  const char* database;
  // Rows whose text has no Timeout expect 3000 here, which pins the default as well as the
  // parsing.
  int timeout_ms;
  // Expected in upper case whatever the case of the entry: "full" must come back as "FULL".
  const char* synchronous;
  bool beside_executable = false;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodCase; without it a failing case is printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << Quoted(c.text); }

class ConnectionStringTest : public testing::TestWithParam<GoodCase> {};

TEST_P(ConnectionStringTest, ReadsTheEntries) {
  const GoodCase& c = GetParam();
  const ConnectionSettings s = ParseConnectionString(c.text, kFolder);
  // The separator is made a string first because adding a char to kFolder would only move the
  // pointer. With "/" as separator, "sub/x.db" is expected as "/opt/tollaven/sub/x.db".
  const std::string database =
      c.beside_executable ? kFolder + std::string(1, PathSeparator()) + c.database : c.database;
  EXPECT_EQ(s.database, database) << c.text;
  EXPECT_EQ(s.timeout_ms, c.timeout_ms) << c.text;
  EXPECT_EQ(s.synchronous, c.synchronous) << c.text;
}

// In the row with Timeout=9 and then Timeout=x, the repeated entry must not even be checked, as
// its value would be refused if it came first.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ConnectionStringTest,
    testing::Values(
        // The default connection string.
        GoodCase{"Driver=SQLite3 ODBC Driver;Database=/opt/tollaven/tollaven.dat;LongNames=0;"
                 "Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;",
                 "/opt/tollaven/tollaven.dat", 3000, "NORMAL"},
        // A relative file is beside the executable; keys without case, blanks trimmed.
        GoodCase{" database = staging.db ; TIMEOUT= 250 ;syncpragma=full", "staging.db", 250,
                 "FULL", true},
        GoodCase{"Database=sub/x.db", "sub/x.db", 3000, "NORMAL", true},
        GoodCase{"Database=/a.db;SyncPragma=off", "/a.db", 3000, "OFF"},
        GoodCase{"Database=/a.db;SyncPragma=Extra;Timeout=0", "/a.db", 0, "EXTRA"},
        // Any driver whose name says SQLite; other entries are ignored; the first entry counts.
        GoodCase{"Driver={SQLite3 ODBC Driver};Database=/a.db;UID=x;PWD=y;junk;LongNames=1",
                 "/a.db", 3000, "NORMAL"},
        GoodCase{"driver=my sqlite;Database=/a.db;Database=/b.db;Timeout=9;Timeout=x", "/a.db", 9,
                 "NORMAL"},
        GoodCase{"Database=/a.db;NoTXN= 0 ;StepAPI=1", "/a.db", 3000, "NORMAL"}));

struct BadCase {
  const char* text;
  // The whole message, so rewording it in the parser means changing the row too.
  const char* description;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << Quoted(c.text); }

class RefusedConnectionStringTest : public testing::TestWithParam<BadCase> {};

TEST_P(RefusedConnectionStringTest, SaysWhichEntryIsWrong) {
  const BadCase& c = GetParam();
  try {
    ParseConnectionString(c.text, kFolder);
    // Without this, a string that is wrongly accepted would pass the test, since the comparison
    // runs only in the handler.
    ADD_FAILURE() << "accepted " << c.text;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), c.description);
  }
}

// An absent Database and a blank one have different messages. 99999999999 is all digits but does
// not fit the 32-bit int of timeout_ms.
INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedConnectionStringTest,
    testing::Values(
        BadCase{"", "connection string: no Database entry names the database file"},
        BadCase{"Driver=SQLite3 ODBC Driver;Timeout=5",
                "connection string: no Database entry names the database file"},
        BadCase{"Database= ;", "connection string: Database= names no database file"},
        BadCase{"Driver=SQL Server;Database=/a.db",
                "connection string: Driver=SQL Server is not a SQLite driver"},
        BadCase{"Database=/a.db;Timeout=3s",
                "connection string: Timeout=3s is not a number of milliseconds"},
        BadCase{"Database=/a.db;Timeout=-1",
                "connection string: Timeout=-1 is not a number of milliseconds"},
        BadCase{"Database=/a.db;Timeout=",
                "connection string: Timeout= is not a number of milliseconds"},
        BadCase{"Database=/a.db;Timeout=99999999999",
                "connection string: Timeout=99999999999 is not a number of milliseconds"},
        BadCase{"Database=/a.db;SyncPragma=SOMETIMES",
                "connection string: SyncPragma=SOMETIMES is not OFF, NORMAL, FULL or EXTRA"},
        BadCase{"Database=/a.db;NoTXN=1",
                "connection string: NoTXN=1 is not supported: the records of a capture file are "
                "staged in one transaction"}));

}  // namespace
}  // namespace tollaven
