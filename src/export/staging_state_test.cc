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

// The staging tally through what changes the staging table between passes and within one: the
// ingestion's rows (a re-fed file's too), the export's deletes with the tally in their
// transaction (of the highest rows, whose rowids the next rows take again; of a trunk that
// received nothing, as when a call waited too long), a delete that a crash rolls back, passes
// that end without reading the totals, and a database without a tally. After every step the
// totals are those of the walk of every row.
class StagingTallyTest : public StagingStateTest {
 protected:
  // One step of a case: rows staged ("stage": `letters`, one row each, on `trunk` of `site`),
  // the export's delete of the rows of `trunk` whose rowid is at least `from` ("delete", or
  // "crashed delete" for one rolled back), the end of a pass ("totals"), or the tally removed
  // as in a database made before it ("no tally").
  struct Step {
    std::string what;
    int site = 0;
    std::string trunk;
    std::string letters;
    int from = 0;
  };

  void Run(const Step& step) {
    if (step.what == "stage") {
      for (const char letter : step.letters) Stage(step.site, step.trunk, std::string(1, letter));
    } else if (step.what == "delete" || step.what == "crashed delete") {
      connection_.Open("Database=" + db_path_);
      {
        StagingTally tally(connection_);
        connection_.Execute("BEGIN EXCLUSIVE TRANSACTION", "test");
        connection_.Execute("DELETE FROM cdr WHERE siteid = " + std::to_string(step.site) +
                                " AND trunk = '" + step.trunk +
                                "' AND rowid >= " + std::to_string(step.from),
                            "test");
        tally.TrunksChanged(step.site, {step.trunk});
        connection_.Execute(step.what == "delete" ? "COMMIT" : "ROLLBACK", "test");
      }
      connection_.Close();
    } else if (step.what == "no tally") {
      ExecuteSql(db_path_, "DELETE FROM staging_tally");
    } else {
      ASSERT_EQ(step.what, "totals");
      connection_.Open("Database=" + db_path_);
      { StagingTally(connection_, write_back_rows_).Totals(); }
      connection_.Close();
    }
  }

  // The totals as a pass reads them, and the walk of every row.
  std::pair<StagingTotals, StagingState> Both() {
    connection_.Open("Database=" + db_path_);
    StagingTotals totals;
    {
      StagingTally tally(connection_, write_back_rows_);
      totals = tally.Totals();
    }
    connection_.Close();
    return {totals, Read()};
  }

  // last_rowid, rows and groups_waiting of the tally, "|" between them.
  std::string TallyRow() {
    connection_.OpenReadOnly("Database=" + db_path_);
    auto query =
        connection_.Prepare("SELECT last_rowid, rows, groups_waiting FROM staging_tally", "test");
    std::string row = "none";
    if (query->Step()) {
      row = std::to_string(query->ColumnInt(0)) + "|" + std::to_string(query->ColumnInt(1)) + "|" +
            std::to_string(query->ColumnInt(2));
    }
    query.reset();
    connection_.Close();
    return row;
  }

  // What the end of a pass walks before it writes back.
  int64_t write_back_rows_ = StagingTally::kWriteBackRows;
};

TEST_F(StagingTallyTest, SaysWhatTheWalkOfEveryRowSays) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"calls completed in later passes",
       {{"stage", 1, "T1", "SX"},
        {"stage", 1, "T2", "S"},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T1", "XE"},
        {"delete", 1, "T1", "", 0},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T2", "E"},
        {"delete", 1, "T2", "", 0}}},
      {"the highest rows deleted and their rowids staged again",
       {{"stage", 1, "T1", "S"},
        {"stage", 2, "T2", "SE"},
        {"totals", 0, "", "", 0},
        {"delete", 2, "T2", "", 2},
        {"stage", 2, "T3", "S"},
        {"totals", 0, "", "", 0},
        {"delete", 2, "T3", "", 0},
        {"stage", 2, "T3", "SX"}}},
      {"a crash rolls a delete back",
       {{"stage", 1, "T1", "SXE"},
        {"stage", 1, "T2", "SX"},
        {"totals", 0, "", "", 0},
        {"crashed delete", 1, "T1", "", 0},
        {"stage", 1, "T2", "X"},
        {"crashed delete", 1, "T2", "", 0}}},
      {"passes cut short before their totals",
       {{"stage", 3, "T1", "S"},
        {"totals", 0, "", "", 0},
        {"stage", 3, "T1", "XE"},
        {"stage", 3, "T2", "S"},
        {"delete", 3, "T1", "", 0},
        {"stage", 3, "T1", "S"},
        {"stage", 3, "T4", "SX"},
        {"delete", 3, "T4", "", 0}}},
      {"a re-fed file's rows staged again",
       {{"stage", 1, "T1", "SX"},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T1", "SX"},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T1", "SX"}}},
      {"a call that waited too long set aside from an untouched trunk",
       {{"stage", 1, "T1", "SXX"},
        {"stage", 1, "T2", "S"},
        {"totals", 0, "", "", 0},
        {"delete", 1, "T1", "", 0}}},
      {"rows that take no part, legs without a call and calls on their own",
       {{"stage", 1, "T1", "ZXS"},
        {"stage", 1, "T2", "EnN"},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T1", "AZ"},
        {"stage", 1, "T2", "SLS"},
        {"delete", 1, "T1", "", 5},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T2", "XB"}}},
      {"a database without a tally",
       {{"stage", 1, "T1", "S"},
        {"stage", 2, "T1", "SX"},
        {"totals", 0, "", "", 0},
        {"no tally", 0, "", "", 0},
        {"stage", 2, "T2", "S"},
        {"delete", 1, "T1", "", 0},
        {"totals", 0, "", "", 0},
        {"stage", 1, "T3", "S"}}},
  };
  for (const int64_t write_back_rows : {int64_t{0}, StagingTally::kWriteBackRows}) {
    write_back_rows_ = write_back_rows;
    for (const auto& c : cases) {
      ExecuteSql(db_path_,
                 "DELETE FROM cdr; DELETE FROM staging_trunks; DELETE FROM staging_tally");
      for (size_t i = 0; i < c.steps.size(); ++i) {
        Run(c.steps[i]);
        const auto [totals, walk] = Both();
        const std::string where = std::string(c.name) + ", after step " + std::to_string(i + 1) +
                                  ", writing back beyond " + std::to_string(write_back_rows);
        EXPECT_EQ(totals.rows, walk.rows()) << where;
        EXPECT_EQ(totals.groups_waiting, walk.groups_waiting()) << where;
      }
    }
  }
}

// The end of a pass walks the trunks that received rows without writing while they are few, and
// writes back what it walked once they are many; while another connection holds the write lock
// it still reads the totals, and writes nothing.
TEST_F(StagingTallyTest, WritesBackWhatItWalkedOnceItIsMuchUnlessTheDatabaseIsLocked) {
  Stage(1, "T1", "S");
  Stage(1, "T2", "S");
  Stage(1, "T2", "X");
  const auto [first, walk] = Both();
  EXPECT_EQ(first.rows, 3);
  EXPECT_EQ(first.groups_waiting, 2);
  EXPECT_EQ(TallyRow(), "3|3|2") << "a database without a tally gets one";

  Stage(1, "T3", "S");
  const auto [few, few_walk] = Both();
  EXPECT_EQ(few.rows, 4);
  EXPECT_EQ(few.groups_waiting, 3);
  EXPECT_EQ(TallyRow(), "3|3|2") << "a few rows walked are not worth a commit";

  Stage(1, "T4", "n", StagingTally::kWriteBackRows);
  SqliteConnection holder(dir_.path());
  holder.Open("Database=" + db_path_ + ";Timeout=0");
  holder.Execute("BEGIN IMMEDIATE TRANSACTION", "test");
  connection_.Open("Database=" + db_path_ + ";Timeout=0");
  StagingTotals locked;
  {
    StagingTally reader(connection_);
    locked = reader.Totals();
  }
  connection_.Close();
  holder.Execute("ROLLBACK", "test");
  holder.Close();
  EXPECT_EQ(locked.rows, 4 + StagingTally::kWriteBackRows);
  EXPECT_EQ(locked.groups_waiting, 3);
  EXPECT_EQ(TallyRow(), "3|3|2");

  Both();
  const std::string rows = std::to_string(4 + StagingTally::kWriteBackRows);
  EXPECT_EQ(TallyRow(), rows + "|" + rows + "|3");
}

}  // namespace
}  // namespace tollaven
