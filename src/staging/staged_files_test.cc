#include "staging/staged_files.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/database-sqlite.h"
#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

class StagedFilesTest : public testing::Test {
 protected:
  StagedFilesTest() : database(dir.path()) {
    testing_support::CreateStagingDatabase(dir.path() + "/tollaven.dat");
    database.Open("Database=tollaven.dat;");
  }
  ~StagedFilesTest() override { database.Close(); }
  void Insert(int rows) {
    for (int i = 0; i < rows; ++i) {
      database.Execute("INSERT INTO cdr VALUES (7,'N','','x','','')", "insert");
    }
  }
  testing_support::TempDir dir;
  SqliteConnection database;
};

// Each file's rows are the last ones inserted when it is entered; a row is found in its file's
// range and nowhere else, and an entry goes once none of its rows is left.
TEST_F(StagedFilesTest, FindsTheFileOfARowUntilItsRowsAreGone) {
  {
    StagedFiles files(database);
    Insert(3);
    files.Add("7_a.med", 3, 1000);
    Insert(2);
    files.Add("7_b.med", 2, 2000);
    EXPECT_FALSE(files.OriginOf(0));
    EXPECT_EQ(files.OriginOf(1)->file, "7_a.med");
    EXPECT_EQ(files.OriginOf(3)->file, "7_a.med");
    EXPECT_EQ(files.OriginOf(3)->staged_unix_ms, 1000);
    EXPECT_EQ(files.OriginOf(4)->file, "7_b.med");
    EXPECT_EQ(files.OriginOf(5)->staged_unix_ms, 2000);
    EXPECT_FALSE(files.OriginOf(6));

    database.Execute("DELETE FROM cdr WHERE rowid IN (1,2,4)", "delete");
    files.ForgetFinished();
    EXPECT_EQ(files.OriginOf(3)->file, "7_a.med");
    database.Execute("DELETE FROM cdr WHERE rowid = 3", "delete");
    files.ForgetFinished();
    EXPECT_FALSE(files.OriginOf(3));
    EXPECT_EQ(files.OriginOf(5)->file, "7_b.med");
  }
  // A row staged before the table was there has no origin.
  database.Execute("DROP TABLE staged_files", "drop");
  StagedFiles again(database);
  EXPECT_FALSE(again.OriginOf(5));
}

}  // namespace
}  // namespace tollaven
