/*
 * Checks the Windows path rules directly, then through ParseConnectionString, which places a
 * relative database file under the folder it is given. Both tests run tables of inputs with
 * expected results and print the input that failed.
 */
#include <gtest/gtest.h>

#include "platform/connection_string.h"
#include "platform/path.h"

namespace tollaven {
namespace {

TEST(Win32PathTest, DriveLettersAndUncPathsStandByThemselves) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"D:\\cdr", true},        {"D:cdr", true},       {"\\\\server\\share\\cdr", true},
      {"//server/share", true}, {"\\cdr", true},       {"backup", false},
      {"backup\\old", false},   {"..\\backup", false}, {"", false},
  };
  // "D:cdr" passes for its colon alone, while "..\backup" has neither a colon nor a leading
  // separator and stays relative.
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_TRUE(IsPathSeparator('\\'));
}

TEST(Win32PathTest, TheDatabaseFileOfAConnectionString) {
  const struct {
    const char* text;
    const char* database;
  } cases[] = {
      // The default: the executable's folder with "\tollaven.dat".
      {"Driver=SQLite3 ODBC Driver;Database=C:\\Tollaven\\tollaven.dat;NoTXN=0",
       "C:\\Tollaven\\tollaven.dat"},
      {"Database=tollaven.dat", "C:\\Tollaven\\tollaven.dat"},
      {"Database=sub\\x.dat", "C:\\Tollaven\\sub\\x.dat"},
      {"Database=\\\\server\\share\\x.dat", "\\\\server\\share\\x.dat"},
      {"Database=D:\\x.dat", "D:\\x.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConnectionString(c.text, "C:\\Tollaven").database, c.database) << c.text;
  }
  // A folder that already ends in its separator must not get a second one.
  EXPECT_EQ(ParseConnectionString("Database=x.dat", "C:\\").database, "C:\\x.dat");
}

}  // namespace
}  // namespace tollaven
