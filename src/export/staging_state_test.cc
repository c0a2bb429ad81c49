// What waits in the staging table, read from a real SQLite database.

#include "export/staging_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/database-sqlite.h"
#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

using testing_support::ExecuteSql;

class StagingStateTest : public testing::Test {
 protected:
  StagingStateTest() : db_path_(dir_.path() + "/tollaven.dat"), connection_(dir_.path()) {
    testing_support::CreateStagingDatabase(db_path_);
  }
  // `count` rows of one letter on a site and trunk, with a date and time in line 1.
  void Stage(int site, const std::string& trunk, const std::string& letter, int count = 1,
             const std::string& time = "11:00") {
    ExecuteSql(db_path_,
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                   std::to_string(count) +
                   ") INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) SELECT " +
                   std::to_string(site) + ", '" + letter + "', '" + trunk + "', '" + letter +
                   " 006 00 DN2011  T000123 14/02 " + time + " 00:02:00 5', '', '' FROM c");
  }
  StagingState Read() {
    connection_.OpenReadOnly("Database=" + db_path_);
    StagingState state = ReadStagingState(connection_);
    connection_.Close();
    return state;
  }
  testing_support::TempDir dir_;
  std::string db_path_;
  SqliteConnection connection_;
};

TEST_F(StagingStateTest, GroupsEachTrunkAsTheExportDoes) {
  Stage(7, "000124", "S", 1, "11:00");  // rowid 1: the oldest waiting call
  Stage(7, "000124", "X");
  Stage(7, "000123", "S", 1, "08:00");  // rowid 3: waits, younger by rowid
  Stage(7, "000125", "S");
  Stage(7, "000125", "E");  // closed: the export's to send
  Stage(7, "000126", "X");  // a leg without a call: the export's to discard
  Stage(7, "000127", "S");
  Stage(7, "000127", "N");  // the "S" goes out before it
  Stage(12, "", "n", 2);
  Stage(12, "", "Z");
  const StagingState state = Read();
  ASSERT_EQ(state.sites.size(), 2u);
  const SiteStagingState& s7 = state.sites[0];
  EXPECT_EQ(s7.site, 7);
  EXPECT_EQ(s7.rows, 8);
  EXPECT_EQ(s7.groups_waiting, 2);
  EXPECT_EQ(s7.oldest_waiting, "14/02 11:00");
  EXPECT_TRUE(s7.staying_by_letter.empty());
  const SiteStagingState& s12 = state.sites[1];
  EXPECT_EQ(s12.rows, 3);
  EXPECT_EQ(s12.groups_waiting, 0);
  EXPECT_EQ(s12.staying_by_letter, (std::map<std::string, int64_t>{{"Z", 1}, {"n", 2}}));
  EXPECT_EQ(state.rows(), 11);
  EXPECT_EQ(state.groups_waiting(), 2);
}

// The table is read in slices; a trunk and an open call that run across a slice's end count once.
TEST_F(StagingStateTest, ACallRunningAcrossSlicesCountsOnce) {
  Stage(3, "000100", "n", 1999);
  Stage(3, "000100", "S");  // the 2000th row, the last of the first slice
  Stage(3, "000100", "X", 2500);
  Stage(3, "000101", "S", 1, "12:00");
  Stage(4, "000100", "n", 4000);
  const StagingState state = Read();
  ASSERT_EQ(state.sites.size(), 2u);
  EXPECT_EQ(state.sites[0].rows, 4501);
  EXPECT_EQ(state.sites[0].groups_waiting, 2);
  EXPECT_EQ(state.sites[0].oldest_waiting, "14/02 11:00");
  EXPECT_EQ(state.sites[0].staying_by_letter.at("n"), 1999);
  EXPECT_EQ(state.sites[1].rows, 4000);
  EXPECT_EQ(state.rows(), 8501);
}

// Where a slice of 2000 rows ends (inside a trunk, with its trunk, with its site, or on the
// table's last row), the rows after it are read once and grouped as if the table were read
// whole.
TEST_F(StagingStateTest, EveryRowCountsOnceWhereverASliceEnds) {
  struct Rows {
    int site;
    const char* trunk;
    const char* letter;
    int count;
  };
  const struct {
    const char* name;
    std::vector<Rows> rows;
    std::vector<int64_t> rows_by_site;
    int64_t groups_waiting;
    int64_t staying;
  } cases[] = {
      {"a trunk over three slices",
       {{3, "000100", "S", 1}, {3, "000100", "X", 4500}},
       {4501},
       1,
       0},
      {"a trunk ending with the slice",
       {{3, "000100", "n", 2000}, {3, "000101", "S", 1}},
       {2001},
       1,
       2000},
      {"a site ending with the slice",
       {{3, "000100", "S", 1}, {3, "000100", "X", 1999}, {4, "000100", "S", 1}},
       {2000, 1},
       2,
       0},
      {"the table ending with the slice", {{3, "000100", "n", 4000}}, {4000}, 0, 4000},
      {"many short trunks",
       [] {
         std::vector<Rows> rows;
         static const char* const kTrunks[] = {"000100", "000101", "000102", "000103",
                                               "000104", "000105", "000106"};
         for (const char* t : kTrunks) {
           rows.push_back({5, t, "S", 1});
           rows.push_back({5, t, "X", 700});
         }
         return rows;
       }(),
       {4907},
       7,
       0},
  };
  for (const auto& c : cases) {
    ExecuteSql(db_path_, "DELETE FROM cdr");
    for (const Rows& r : c.rows) Stage(r.site, r.trunk, r.letter, r.count);
    const StagingState state = Read();
    std::vector<int64_t> rows_by_site;
    int64_t staying = 0;
    for (const SiteStagingState& s : state.sites) {
      rows_by_site.push_back(s.rows);
      for (const auto& [letter, n] : s.staying_by_letter) staying += n;
    }
    EXPECT_EQ(rows_by_site, c.rows_by_site) << c.name;
    EXPECT_EQ(state.groups_waiting(), c.groups_waiting) << c.name;
    EXPECT_EQ(staying, c.staying) << c.name;
  }
}

TEST_F(StagingStateTest, AnEmptyTableHasNoSite) { EXPECT_TRUE(Read().sites.empty()); }

}  // namespace
}  // namespace tollaven
