// The export half of a pass on a real SQLite staging database, writing into the in-memory file
// system so that write failures and existing files can be set up exactly.

#include "export/process_records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "platform/file_system-recording.h"
#include "platform/guid.h"
#include "platform/random-fake.h"
#include "staging/ledger.h"
#include "support/case_printing.h"
#include "support/installation.h"
#include "support/staging_database.h"
#include "util/report.h"
#include "util/text_helpers.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

using testing_support::ExecuteSql;
using testing_support::ReadStagedRows;

constexpr const char* kData = "/opt/tollaven/data/";
constexpr const char* kRejected = "/opt/tollaven/data/rejected/";
constexpr const char* kTrunk = "000123";

// Well-formed records of every letter on trunk 000123, each giving a line where a line is due.
const std::map<char, std::string> kRecords = {
    {'N', "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789"},
    {'S', "S 006 00 DN2011  T000123 14/02 11:00 00:02:00 0123456789"},
    {'X', "X 006 00 DN2012  T000123 14/02 11:02 00:03:00"},
    {'E', "E 006 00 DN2013  T000123 14/02 11:05 00:01:00"},
    {'A', "A 003 00 DN2011  T000123 14/02 09:20 4711"},
    {'B', "B 005 00 T000123 DN2015  14/02 10:05 00:00:00"},
    {'L', "L 004 00 DN2013  DN2014  14/02 10:00 00:00:45"},
    {'n', "n 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789"},
};

// Each call gives a GUID of its own: the first byte counts the calls.
class CountingGuid : public GuidGenerator {
 public:
  int CreateGuid(GuidBytes& bytes) override {
    bytes = {};
    bytes[0] = static_cast<uint8_t>(++calls_);
    return 0;
  }

 private:
  int calls_ = 0;
};

class ProcessRecordsTest : public testing::Test {
 protected:
  ProcessRecordsTest()
      : installed_(&log), db_path_(dir_.path() + "/tollaven.dat"), connection_(dir_.path()) {
    testing_support::CreateStagingDatabase(db_path_);
    fs.AddFolder(kData);
    fs.AddFolder(dir_.path());  // the database's, which each commit syncs
    fs.AddFolder(kRejected);
    clock.Set({2013, 12, 22, 10, 15, 0});
  }

  // Stages the records of the letters in order, on one site and trunk.
  void Stage(const std::string& letters, int site = 7, const std::string& trunk = kTrunk) {
    std::string sql;
    for (const char letter : letters) {
      sql += "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (" +
             std::to_string(site) + ",'" + std::string(1, letter) + "','" + trunk + "','" +
             kRecords.at(letter) + "','','');";
    }
    ExecuteSql(db_path_, sql);
  }

  void RunExport() { RunExport(fs); }
  void RunExport(FileSystem& files) {
    connection_.Open("Database=" + db_path_);
    Export(ExportSettings{kData, "dd/mm", reject_folder, wait_hours}, files);
    connection_.Close();
  }
  // The export half as a pass runs it on the open connection: what an earlier pass left
  // settled first, then the export, with one ledger.
  void Export(const ExportSettings& settings, FileSystem& files) {
    Ledger ledger(connection_);
    FinishExportFiles(ledger, settings, files, report);
    ProcessRecords(connection_, ledger, settings, files, clock, guid, random, report);
  }

  // The entries of the event log other than the records set aside (event 111).
  std::vector<LoggedEvent> EntriesBut111() const {
    std::vector<LoggedEvent> entries;
    for (const LoggedEvent& e : log.entries) {
      if (e.id != 111) entries.push_back(e);
    }
    return entries;
  }

  // The letters of the rows still staged, in rowid order.
  std::string StagedLetters() const {
    std::string letters;
    for (const auto& row : ReadStagedRows(db_path_)) letters += row.prefix;
    return letters;
  }

  // The lines of an export file, each as its letter and a group mark: "-" for an empty group
  // identifier, otherwise the number of the distinct identifier in order of appearance.
  static std::string Shape(const std::string& content) {
    std::map<std::string, int> ids;
    std::string shape;
    size_t start = 0;
    while (start < content.size()) {
      const size_t end = content.find("\r\n", start);
      const std::string line = content.substr(start, end - start);
      EXPECT_EQ(line.size(), 175u) << line;
      const std::string id = line.substr(2, 36);
      if (!shape.empty()) shape += ' ';
      shape += line[0];
      if (id.find_first_not_of(' ') == std::string::npos) {
        shape += '-';
      } else {
        const auto it = ids.emplace(id, static_cast<int>(ids.size()) + 1).first;
        shape += std::to_string(it->second);
      }
      start = end + 2;
    }
    return shape;
  }

  // The names of the files, joined with spaces.
  static std::string Names(const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, content] : files) names += (names.empty() ? "" : " ") + name;
    return names;
  }

  // The files of the data folder, by name.
  std::map<std::string, std::string> DataFiles() const { return FilesIn(kData); }
  // The files of a folder (not of its subfolders), by name.
  std::map<std::string, std::string> FilesIn(const std::string& folder) const {
    std::map<std::string, std::string> files;
    for (const auto& [path, content] : fs.files) {
      if (path.rfind(folder, 0) != 0) continue;
      const std::string name = path.substr(folder.size());
      if (name.find('/') == std::string::npos) files[name] = content;
    }
    return files;
  }

  FakeEventLog log;
  ScopedEventLog installed_;
  testing_support::TempDir dir_;
  std::string db_path_;
  SqliteConnection connection_;
  FakeFileSystem fs;
  FakeClock clock;
  CountingGuid guid;
  FakeRandom random;
  // What the export halves run so far did, across passes; counts is its counts.
  ExportReport report;
  ExportCounts& counts = report.counts;
  std::string reject_folder = kRejected;
  int64_t wait_hours = 0;
};

// A pass reads back only the trunks that received rows since the last pass and those with rows
// WaitHours old: over a backlog of calls that wait on many trunks, each pass writes the lines,
// sets aside the records and leaves the rows that a pass reading every row does.
TEST_F(ProcessRecordsTest, ABacklogOfWaitingCallsChangesNothingThePassesGive) {
  constexpr int kWaiting = 3000;
  const auto trunk = [](int n) { return std::to_string(200000 + n); };
  const auto rows = [](const std::vector<std::tuple<int, std::string, char>>& staged) {
    std::string sql = "BEGIN;";
    for (const auto& [site, trunk_id, letter] : staged) {
      sql += "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (" +
             std::to_string(site) + ",'" + std::string(1, letter) + "','" + trunk_id + "','" +
             kRecords.at(letter) + "','','');";
    }
    return sql + "COMMIT;";
  };
  // The passes, each staging its rows first: the backlog, with an "A" that waits, rows that
  // take no part and a call on a trunk of its own; then the legs of some of the waiting calls,
  // calls after others, a leg without its call; then the rows of the first file come of age.
  std::vector<std::function<void()>> passes;
  passes.push_back([&] {
    std::vector<std::tuple<int, std::string, char>> staged;
    for (int n = 0; n < kWaiting; ++n) staged.emplace_back(7 + n % 2, trunk(n), 'S');
    staged.emplace_back(7, "000300", 'A');
    staged.emplace_back(7, "000301", 'n');
    staged.emplace_back(8, "000302", 'S');
    staged.emplace_back(8, "000302", 'X');
    staged.emplace_back(7, kTrunk, 'N');
    ExecuteSql(db_path_, rows(staged) + "INSERT INTO staged_files VALUES (1, " +
                             std::to_string(kWaiting + 5) + ", '7_a.med', " +
                             std::to_string(clock.UnixTimeMs()) + ");");
  });
  passes.push_back([&] {
    std::vector<std::tuple<int, std::string, char>> staged;
    for (int n = 0; n < kWaiting / 3; ++n) staged.emplace_back(7 + n % 2, trunk(n), 'E');
    for (int n = 0; n < 10; ++n) staged.emplace_back(7 + n % 2, trunk(n), 'N');
    staged.emplace_back(7, "000300", 'N');
    staged.emplace_back(8, "000303", 'X');
    staged.emplace_back(8, "000302", 'E');
    ExecuteSql(db_path_, rows(staged));
  });
  passes.push_back([&] {
    wait_hours = 72;
    ExecuteSql(db_path_, "UPDATE staged_files SET staged_unix_ms = staged_unix_ms - 73 * 3600000;" +
                             rows({{7, kTrunk, 'L'}}));
  });
  passes.push_back([] {});

  // What each pass leaves: the files of the data and reject folders and the rows still staged.
  const auto run = [&](bool read_every_row) {
    std::vector<std::string> states;
    for (const auto& stage : passes) {
      stage();
      if (read_every_row) ExecuteSql(db_path_, "DELETE FROM export_mark;");
      RunExport();
      std::string state;
      for (const auto& [name, content] : DataFiles()) state += name + "\n" + content;
      for (const auto& [name, content] : FilesIn(kRejected)) state += name + "\n" + content;
      for (const auto& row : ReadStagedRows(db_path_)) {
        state += std::to_string(row.siteid) + row.trunk + row.prefix + " ";
      }
      states.push_back(state + std::to_string(counts.lines_exported) + " lines, " +
                       std::to_string(counts.rows_deleted) + " rows deleted");
    }
    return states;
  };
  const std::vector<std::string> marked = run(false);
  EXPECT_TRUE(EntriesBut111().empty());

  // The same passes on a database of their own, each reading every row.
  db_path_ = dir_.path() + "/every_row.dat";
  testing_support::CreateStagingDatabase(db_path_);
  fs.files.clear();
  guid = CountingGuid();
  report = ExportReport();
  wait_hours = 0;
  const std::vector<std::string> every_row = run(true);
  ASSERT_EQ(marked.size(), every_row.size());
  for (size_t i = 0; i < marked.size(); ++i) EXPECT_EQ(marked[i], every_row[i]) << "pass " << i + 1;
  // The backlog's calls completed, came of age and went; nothing but the row that takes no part
  // is left.
  EXPECT_NE(marked[1].find(" lines"), std::string::npos);
  EXPECT_EQ(StagedLetters(), "n");
}

struct GroupingCase {
  const char* rows;    // the letters staged on one trunk
  const char* lines;   // the shape of the export file; empty when no file is left
  const char* staged;  // the letters still staged afterwards
};
void PrintTo(const GroupingCase& c, std::ostream* os) {
  *os << "rows " << Quoted(c.rows) << " give lines " << Quoted(c.lines);
}

class GroupingTest : public ProcessRecordsTest, public testing::WithParamInterface<GroupingCase> {};

TEST_P(GroupingTest, GroupsTheRowsOfATrunk) {
  const GroupingCase& c = GetParam();
  Stage(c.rows);
  RunExport();
  EXPECT_TRUE(EntriesBut111().empty());
  const auto files = DataFiles();
  if (*c.lines == '\0') {
    EXPECT_TRUE(files.empty()) << "no file is left for a site without lines";
  } else {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "7_20131222101500.dat");
    EXPECT_EQ(Shape(files.begin()->second), c.lines);
  }
  EXPECT_EQ(StagedLetters(), c.staged);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GroupingTest,
    testing::Values(GroupingCase{"N", "N-", ""}, GroupingCase{"SXXE", "S1 X1 X1 E1", ""},
                    GroupingCase{"SXX", "", "SXX"},       // waits for its "E"
                    GroupingCase{"SXN", "S1 X1 N-", ""},  // goes out without an "E"
                    GroupingCase{"SSE", "S1 S2 E2", ""},  // the first "S" goes out alone
                    GroupingCase{"XE", "", ""},           // legs without a call: discarded
                    GroupingCase{"AB", "B-", ""},         // two hand-overs, one line
                    GroupingCase{"n", "", "n"},           // another letter stays for good
                    GroupingCase{"NnSX", "N-", "nSX"}, GroupingCase{"LSE", "L- S1 E1", ""},
                    GroupingCase{"SEXE", "S1 E1", ""},  // "X", "E" after the call: discarded
                    GroupingCase{"", "", ""}));

// A staged record of its own text: its letter is the first character of line 1.
struct StagedRecord {
  std::string line1;
  std::string line2;
};

struct SetAsideCase {
  const char* name;
  std::vector<StagedRecord> rows;  // staged in this order on trunk 000123 of site 7
  const char* lines;               // the shape of the export file; empty when no file is left
  // The reject file, "|" for each CR LF; empty when nothing is set aside.
  std::string rejected;
  std::vector<LoggedEvent> errors;  // the entries besides event 111
};
void PrintTo(const SetAsideCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongLine1 =
    "N 001 00" + std::string(250, ' ') + "DN2011  T000123 14/02 09:05 00:01:30 0123456789";

const SetAsideCase kSetAsideCases[] = {
    {"AnSWithoutItsDurationAndItsE",
     {{"S 006 00 DN2011  T000123 14/02 11:00 0123456789", ""},
      {"E 006 00 DN2013  T000123 14/02 11:05 00:01:00", "E line 2"}},
     "",
     "; row 1 trunk 000123: stopped: line 1 has fewer than 9 tokens, which an outgoing call "
     "needs|S 006 00 DN2011  T000123 14/02 11:00 0123456789|"
     "; row 2 trunk 000123: follows row 1 of its call, which stopped: line 1 has fewer than 9 "
     "tokens, which an outgoing call needs|E 006 00 DN2013  T000123 14/02 11:05 00:01:00|"
     "E line 2|",
     {}},
    {"LegsWithNoOpenCall",
     {{"X 006 00 DN2012  T000123 14/02 11:02 00:03:00", ""},
      {"N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789", ""},
      {"E 006 00 DN2013  T000123 14/02 11:05 00:01:00", ""}},
     "N-",
     "; row 1 trunk 000123: leg without an open call|"
     "X 006 00 DN2012  T000123 14/02 11:02 00:03:00|"
     "; row 3 trunk 000123: leg without an open call|"
     "E 006 00 DN2013  T000123 14/02 11:05 00:01:00|",
     {}},
    {"AFailingRecordInTheMiddleOfAHandOver",
     {{"S 006 00 DN2011  T000123 14/02 11:00 00:02:00 0123456789", ""},
      {"X 006 00 DN2012", ""},
      {"E 006 00 DN2013  T000123 14/02 11:05 00:01:00", ""}},
     "S1",
     "; row 2 trunk 000123: failed: token 4 missing in line 1|X 006 00 DN2012|"
     "; row 3 trunk 000123: follows row 2 of its call, which failed: token 4 missing in line "
     "1|E 006 00 DN2013  T000123 14/02 11:05 00:01:00|",
     {{1, 109,
       "record 2 (X) of site 7: token 4 missing in line 1 | X 006 00 DN2012 |  | \r\n"
       "Procedure: WriteFromBuffer"}}},
    {"AFirstLineLongerThan255Characters",
     {{kLongLine1, ""}, {"N 001 00 DN2011  T000123 14/02 09:07 00:01:30 0123456789", ""}},
     "N-",
     // Cut to 255 characters, line 1 ends before its identifiers; the file holds it whole.
     "; row 1 trunk 000123: stopped: line 1 has fewer than 8 tokens, which every call record "
     "needs|" +
         kLongLine1 + "|",
     {}},
    {"AnAOfACallThatStoppedIsNotSetAside",
     {{"A 003 00 DN2011  T000123 14/02 09:20 4711", ""},
      {"N 001 00 DN2011  T000123 14/02 09:05 00:01:30", ""}},
     "",
     "; row 2 trunk 000123: stopped: line 1 has fewer than 9 tokens, which an outgoing call "
     "needs|N 001 00 DN2011  T000123 14/02 09:05 00:01:30|",
     {}},
};

class SetAsideTest : public ProcessRecordsTest, public testing::WithParamInterface<SetAsideCase> {
 protected:
  void StageRows(const std::vector<StagedRecord>& rows, int site = 7) {
    std::string sql;
    for (const StagedRecord& r : rows) {
      // Appended piece by piece: GCC 12 warns (-Wrestrict) on a chain of + into a temporary.
      sql.append("INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (")
          .append(std::to_string(site))
          .append(",'")
          .append(r.line1, 0, 1)
          .append("','")
          .append(kTrunk)
          .append("','")
          .append(r.line1)
          .append("','")
          .append(r.line2)
          .append("','');");
    }
    ExecuteSql(db_path_, sql);
  }

  // Each CR LF as "|". Built piece by piece: GCC 12 warns (-Wrestrict) on replace in place.
  static std::string Bars(std::string_view text) {
    std::string barred;
    for (size_t at = 0;;) {
      const size_t end = text.find("\r\n", at);
      barred.append(text.substr(at, end == std::string_view::npos ? end : end - at));
      if (end == std::string_view::npos) return barred;
      barred.append(1, '|');
      at = end + 2;
    }
  }

  // The number of records a reject file holds.
  static int Records(const std::string& rejected) {
    int n = 0;
    for (size_t at = rejected.find("; row "); at != std::string::npos;
         at = rejected.find("; row ", at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_P(SetAsideTest, EveryRowDeletedWithoutALineIsInTheRejectFile) {
  const SetAsideCase& c = GetParam();
  StageRows(c.rows);
  RunExport();

  const auto files = DataFiles();
  if (*c.lines == '\0') {
    EXPECT_TRUE(files.empty());
  } else {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Shape(files.at("7_20131222101500.dat")), c.lines);
  }
  EXPECT_EQ(StagedLetters(), "") << "every row is deleted";
  EXPECT_EQ(EntriesBut111(), c.errors);
  // What the export and its parser trapped is in the export's report as the log got it, once,
  // with the site it concerns.
  std::vector<LoggedEvent> reported;
  for (const TrappedError& e : report.errors.errors()) {
    reported.push_back({1, 109, e.EntryText()});
    EXPECT_EQ(e.subject, "site 7");
  }
  EXPECT_EQ(reported, c.errors);

  const auto rejected = FilesIn(kRejected);
  ASSERT_EQ(Names(rejected), "7_20131222101500.rej");
  const std::string content = rejected.at("7_20131222101500.rej");
  EXPECT_EQ(Bars(content), c.rejected);
  const int n = Records(content);
  EXPECT_EQ(counts.records_set_aside, n);
  // The event names the first record's row, trunk and reason, then quotes its line 1.
  const size_t header_end = c.rejected.find('|');
  const std::string first =
      c.rejected.substr(2, header_end - 2) + "\r\nline 1: " +
      QuotedHead(
          c.rejected.substr(header_end + 1, c.rejected.find('|', header_end + 1) - header_end - 1),
          80);
  EXPECT_EQ(log.entries.back(), (LoggedEvent{2, 111,
                                             std::to_string(n) +
                                                 (n == 1 ? " record of site 7 could not be "
                                                           "interpreted and was"
                                                         : " records of site 7 could not be "
                                                           "interpreted and were") +
                                                 " set aside in /opt/tollaven/data/rejected/"
                                                 "7_20131222101500.rej\r\n" +
                                                 first}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SetAsideTest, testing::ValuesIn(kSetAsideCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An "A" closes the open group at once, but waits, staged, for a call after it in its trunk:
// a leg without a call does not take it, the next call does, in this pass or a later one.
TEST_F(ProcessRecordsTest, AnAccountRecordWaitsForItsCall) {
  Stage("SXA");
  Stage("A", 7, "000124");
  RunExport();
  ASSERT_EQ(DataFiles().size(), 1u);
  EXPECT_EQ(Shape(DataFiles().begin()->second), "S1 X1");
  EXPECT_EQ(StagedLetters(), "AA");

  fs.files.erase(kData + DataFiles().begin()->first);
  Stage("XN");
  RunExport();
  EXPECT_EQ(StagedLetters(), "A") << "the other trunk's still waits";
  ASSERT_EQ(DataFiles().size(), 1u);
  const std::string line = DataFiles().begin()->second;
  EXPECT_EQ(Shape(line), "N-");
  EXPECT_NE(line.find("4711"), std::string::npos) << line;
}

// A call that waits for its last records, and an "A" that waits for its call, are set aside
// once their first row was staged WaitHours ago, by the time their capture file was staged;
// younger ones, rows staged before that time was kept, and any row with WaitHours 0 wait on.
struct WaitCase {
  const char* name;
  int64_t wait_hours;
  int64_t age_ms;  // of the first trunk's rows when the export runs; -1: no time kept
  const char* staged_after;
  const char* rejected;  // the rows of the reject file, "|" for each line end
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitHoursTest : public ProcessRecordsTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitHoursTest, SetsAsideWhatWaitedTooLong) {
  const WaitCase& c = GetParam();
  constexpr int64_t kHour = 3600 * 1000;
  wait_hours = c.wait_hours;
  clock.SetUnixTimeMs(100 * kHour);
  Stage("SXA");  // the group S X (closed by the A) goes out; the A waits for its call
  Stage("SX", 7, "000124");
  if (c.age_ms >= 0) {
    ExecuteSql(db_path_, "INSERT INTO staged_files VALUES (1, 5, '7_a.med', " +
                             std::to_string(100 * kHour - c.age_ms) + ")");
  }
  RunExport();
  EXPECT_EQ(StagedLetters(), c.staged_after);
  std::string rejected;
  for (const auto& [name, content] : FilesIn(kRejected)) rejected += content;
  std::string barred;
  for (const char ch : rejected) {
    if (ch != '\n') barred += ch == '\r' ? '|' : ch;
  }
  EXPECT_EQ(barred, c.rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Ages, WaitHoursTest,
    testing::Values(WaitCase{"Younger", 72, 72 * 3600 * 1000 - 1, "ASX", ""},
                    WaitCase{"AsOldAsWaitHours", 72, 72 * 3600 * 1000, "",
                             "; row 3 trunk 000123: its call did not complete within WaitHours|"
                             "A 003 00 DN2011  T000123 14/02 09:20 4711|"
                             "; row 4 trunk 000124: its call did not complete within WaitHours|"
                             "S 006 00 DN2011  T000123 14/02 11:00 00:02:00 0123456789|"
                             "; row 5 trunk 000124: its call did not complete within WaitHours|"
                             "X 006 00 DN2012  T000123 14/02 11:02 00:03:00|"},
                    WaitCase{"WaitHoursZero", 0, int64_t{1000} * 3600 * 1000, "ASX", ""},
                    WaitCase{"NoTimeKept", 72, -1, "ASX", ""}),
    [](const testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// The observer learns the line each record gave, as the file holds it, and why each record set
// aside was; of an "A" record, and of records that wait, it learns nothing.
TEST_F(ProcessRecordsTest, AnObserverLearnsTheLineOfEachRecordAndWhyOthersWereSetAside) {
  struct Observer : ExportObserver {
    void LineWritten(int32_t rowid, std::string_view line) override {
      seen.push_back(std::to_string(rowid) + " " + std::string(line));
    }
    void SetAside(int32_t rowid, std::string_view reason) override {
      seen.push_back(std::to_string(rowid) + " set aside: " + std::string(reason));
    }
    std::vector<std::string> seen;
  } observer;
  Stage("NANXSX");
  connection_.Open("Database=" + db_path_);
  ExportSettings settings{kData, "dd/mm", reject_folder, wait_hours};
  settings.observer = &observer;
  Export(settings, fs);
  connection_.Close();
  const auto files = DataFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string& file = files.begin()->second;
  ASSERT_EQ(file.size(), 2 * 177u);
  EXPECT_EQ(observer.seen,
            (std::vector<std::string>{"1 " + file.substr(0, 175), "3 " + file.substr(177, 175),
                                      "4 set aside: leg without an open call"}));
  EXPECT_EQ(StagedLetters(), "SX");
}

TEST_F(ProcessRecordsTest, RecordsThatBecameLinesOrWaitLeaveNoRejectFile) {
  Stage("NSXEABLn");
  Stage("SX", 7, "000124");
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(FilesIn(kRejected).empty());
  EXPECT_EQ(counts.records_set_aside, 0);
  EXPECT_EQ(StagedLetters(), "nSX");
}

TEST_F(SetAsideTest, WithoutARejectFolderTheEventAndTheCountsRemain) {
  reject_folder.clear();
  Stage("XE");
  RunExport();
  EXPECT_TRUE(FilesIn(kRejected).empty());
  EXPECT_EQ(StagedLetters(), "");
  EXPECT_EQ(counts.records_set_aside, 2);
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{
                {2, 111,
                 "2 records of site 7 could not be interpreted and were set aside in no file "
                 "(RejectFolder is empty)\r\nrow 1 trunk 000123: leg without an open call\r\n"
                 "line 1: \"X 006 00 DN2012  T000123 14/02 11:02 00:03:00\""}}));
}

TEST_F(SetAsideTest, AnEventPerSiteAndTheDumpsOfEachSiteApart) {
  Stage("X", 3, "");
  Stage("N", 3, "");
  Stage("E", 9);
  RunExport();
  EXPECT_EQ(Names(FilesIn(kRejected)), "3_20131222101500.rej 9_20131222101500.rej");
  EXPECT_EQ(Bars(FilesIn(kRejected).at("3_20131222101500.rej")),
            "; row 1 trunk (none): leg without an open call|" + kRecords.at('X') + "|");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text.substr(0, 24), "1 record of site 3 could");
  EXPECT_EQ(log.entries[1].text.substr(0, 24), "1 record of site 9 could");
  EXPECT_EQ(Names(DataFiles()), "3_20131222101500.dat");
}

// The reject file never replaces a file: a name already taken gives the next free second, and
// the site goes out in the same pass.
TEST_F(SetAsideTest, ARejectNameAlreadyTakenGivesTheNextSecond) {
  Stage("NX");
  fs.AddFile(std::string(kRejected) + "7_20131222101500.rej", "an earlier file");
  RunExport();
  EXPECT_TRUE(EntriesBut111().empty());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(
      log.entries[0].text.find("set aside in /opt/tollaven/data/rejected/7_20131222101501.rej"),
      std::string::npos)
      << log.entries[0].text;
  EXPECT_EQ(StagedLetters(), "");
  EXPECT_EQ(Shape(DataFiles().at("7_20131222101500.dat")), "N-");
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101500.rej 7_20131222101501.rej");
  EXPECT_EQ(FilesIn(kRejected).at("7_20131222101500.rej"), "an earlier file");
  EXPECT_EQ(Records(FilesIn(kRejected).at("7_20131222101501.rej")), 1);
}

// A pass that ends before the delete commits (here a reader's lock keeps the delete from
// beginning; a crash there leaves the same on disk) loses nothing and doubles nothing: the rows
// stay staged, and the next pass removes the file left behind and sets them aside once.
TEST_F(SetAsideTest, AnEndBeforeTheCommitSetsTheRecordsAsideOnceInTheNextPass) {
  Stage("NX");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM cdr;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  connection_.Open("Database=" + db_path_ + ";Timeout=50");
  Export(ExportSettings{kData, "dd/mm", kRejected}, fs);
  connection_.Close();
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 109);
  EXPECT_EQ(StagedLetters(), "NX");
  EXPECT_EQ(counts.records_set_aside, 0);
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101500.rej.tmp");

  log.entries.clear();
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  EXPECT_EQ(StagedLetters(), "");
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101600.rej");
  EXPECT_EQ(Records(FilesIn(kRejected).at("7_20131222101600.rej")), 1);
  EXPECT_EQ(counts.records_set_aside, 1);
}

// A pass that ends after the delete committed and before the reject file got its name (here a
// failing rename; a crash there leaves the same) keeps the records in the ".rej.tmp", and the
// next pass gives it its name: each record once.
TEST_F(SetAsideTest, AnEndAfterTheCommitIsNamedByTheNextPass) {
  Stage("NX");
  const std::string temp = std::string(kRejected) + "7_20131222101500.rej.tmp";
  fs.unrenamable.insert(temp);
  RunExport();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 109);
  EXPECT_EQ(StagedLetters(), "") << "the delete committed";
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101500.rej.tmp");

  fs.unrenamable.clear();
  log.entries.clear();
  clock.Set({2013, 12, 22, 10, 16, 0});
  Stage("X");
  RunExport();
  EXPECT_TRUE(EntriesBut111().empty());
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101500.rej 7_20131222101600.rej");
  EXPECT_EQ(Bars(FilesIn(kRejected).at("7_20131222101500.rej")),
            "; row 2 trunk 000123: leg without an open call|" + kRecords.at('X') + "|");
  EXPECT_EQ(Records(FilesIn(kRejected).at("7_20131222101600.rej")), 1);  // row 3, the new one
}

// What a pass settles in the reject folder before it sets anything aside.
TEST_F(SetAsideTest, LeftOversAreNamedRemovedOrLeftAlone) {
  Stage("X");  // row 1, still staged
  const std::string x = kRecords.at('X');
  fs.AddFile(std::string(kRejected) + "7_1.rej.tmp",
             "; row 1 trunk 000123: leg without an open call\r\n" + x + "\r\n");
  fs.AddFile(std::string(kRejected) + "7_2.rej.tmp",
             "; row 1 trunk 000123: leg without an open call\r\nanother text\r\n");
  fs.AddFile(std::string(kRejected) + "7_3.rej.tmp",
             "; row 99 trunk 000123: leg without an open call\r\n" + x + "\r\n");
  fs.AddFile(std::string(kRejected) + "7_4.rej.tmp", "");
  fs.AddFile(std::string(kRejected) + "notes.rej.tmp", "an operator's file");
  ExecuteSql(db_path_, "UPDATE cdr SET prefix = 'n'");  // nothing to set aside in this pass
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  // 7_1: its row is staged as it holds it, so its delete never committed; 7_2: row 1 holds
  // another record now; 7_3: its row is gone; 7_4: created and never written to.
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_2.rej 7_3.rej notes.rej.tmp");
}

// A link in the place of the reject folder ends the export before anything is written: no
// record is ever written through it.
TEST_F(SetAsideTest, ALinkInPlaceOfTheRejectFolderEndsTheExport) {
  Stage("NX");
  fs.AddFolder("/elsewhere");
  fs.aliases["/opt/tollaven/data/rejected"] = "/elsewhere";
  RunExport();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text,
            "/opt/tollaven/data/rejected is a symbolic link in place of a folder; no folder below "
            "the data folder is reached through a link\r\nProcedure: ProcessRecords");
  EXPECT_EQ(StagedLetters(), "NX");
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_TRUE(FilesIn("/elsewhere/").empty());
}

TEST_F(SetAsideTest, AFailedWriteOfTheRejectFileKeepsTheRowsStaged) {
  Stage("X");
  fs.write_limit = 10;
  RunExport();
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back().id, 109);
  EXPECT_NE(log.entries.back().text.find("No space left on device"), std::string::npos)
      << log.entries.back().text;
  EXPECT_EQ(StagedLetters(), "X");
  EXPECT_EQ(counts.records_set_aside, 0);
  EXPECT_TRUE(FilesIn(kRejected).count("7_20131222101500.rej") == 0);
}

TEST_F(ProcessRecordsTest, AnOpenGroupGoesOutWithItsEndInALaterPass) {
  Stage("SXX");
  RunExport();
  EXPECT_TRUE(DataFiles().empty());
  Stage("E");
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  EXPECT_EQ(Shape(DataFiles().at("7_20131222101600.dat")), "S1 X1 X1 E1");
  EXPECT_EQ(StagedLetters(), "");
}

TEST_F(ProcessRecordsTest, OneFilePerSiteWithItsTrunksInTurn) {
  Stage("N", 12, "000201");
  Stage("L", 7, "");
  Stage("SE", 7, "000125");
  Stage("B", 12, "000201");
  Stage("n", 9, "000300");
  Stage("N", 7, "");
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  const auto files = DataFiles();
  ASSERT_EQ(files.size(), 2u);  // site 9 yields no line and leaves no file
  EXPECT_EQ(Shape(files.at("7_20131222101500.dat")), "L- N- S1 E1");  // trunk "" first
  EXPECT_EQ(Shape(files.at("12_20131222101500.dat")), "N- B-");
  EXPECT_EQ(StagedLetters(), "n");
  EXPECT_EQ(counts.lines_exported, 6);
  EXPECT_EQ(counts.files_written, 2);
  EXPECT_EQ(counts.rows_deleted, 6);
}

TEST_F(ProcessRecordsTest, AFailedWriteKeepsTheFileIncompleteAndItsRowsStaged) {
  Stage("NNNN");
  fs.write_limit = 400;  // room for two lines
  RunExport();
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{
                {1, 109,
                 "could not write /opt/tollaven/data/7_20131222101500.tmp: No space left on "
                 "device\r\nProcedure: WriteToFile"},
                {1, 109,
                 "export file 7_20131222101500.tmp could not be written: No space left on "
                 "device; the rows of site 7 stay staged for the next pass, and the other sites "
                 "go on\r\nProcedure: ProcessRecords"}}));
  EXPECT_TRUE(DataFiles().empty()) << Names(DataFiles());
  EXPECT_EQ(StagedLetters(), "NNNN");

  // Once there is room again, every call goes out.
  fs.write_limit = -1;
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  EXPECT_EQ(Shape(DataFiles().at("7_20131222101600.dat")), "N- N- N- N-");
  EXPECT_EQ(StagedLetters(), "");
}

// What stands in the way of one site's export, each beside a site before it and one after it:
// the other sites are exported in the same pass, the blocked site's event names it, and once the
// cause is gone the next pass exports the rest, each call once. A name taken blocks nothing.
struct SiteBlockerCase {
  const char* name;
  std::vector<std::string> planted;  // files put in the data folder, by name
  std::vector<std::string> folders;  // folders put there, by name
  const char* unrenamable;           // a file whose rename fails; empty for none
  const char* unremovable;           // a file that cannot be removed (held); empty for none
  const char* names_after;           // the data folder after the first pass
  const char* error;                 // part of the event's text; empty when there is none
};
void PrintTo(const SiteBlockerCase& c, std::ostream* os) { *os << c.name; }

class SiteBlockerTest : public ProcessRecordsTest,
                        public testing::WithParamInterface<SiteBlockerCase> {};

TEST_P(SiteBlockerTest, OneSiteHoldsUpNoOther) {
  const SiteBlockerCase& c = GetParam();
  Stage("N", 1);
  Stage("SE", 2);
  Stage("L", 3);
  for (const std::string& name : c.planted) fs.AddFile(std::string(kData) + name, "planted");
  for (const std::string& name : c.folders) fs.AddFolder(std::string(kData) + name);
  if (*c.unrenamable != '\0') fs.unrenamable.insert(std::string(kData) + c.unrenamable);
  if (*c.unremovable != '\0') fs.unremovable.insert(std::string(kData) + c.unremovable);
  RunExport();
  if (*c.error == '\0') {
    EXPECT_TRUE(EntriesBut111().empty()) << EntriesBut111()[0].text;
  } else {
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find(c.error), std::string::npos) << log.entries[0].text;
    EXPECT_TRUE(log.entries[0].text.find("site 2") != std::string::npos ||
                log.entries[0].text.find("/2_2013") != std::string::npos)
        << log.entries[0].text;
  }
  EXPECT_EQ(Names(DataFiles()), c.names_after);
  EXPECT_EQ(Shape(DataFiles().at("1_20131222101500.dat")), "N-");
  EXPECT_EQ(Shape(DataFiles().at("3_20131222101500.dat")), "L-");
  for (const std::string& name : c.planted) {
    if (name.ends_with(".dat")) {
      EXPECT_EQ(DataFiles().at(name), "planted") << name;
    }
  }

  // The cause gone, the next pass exports the rest: every call once in all.
  for (const std::string& name : c.folders) fs.folders.erase(std::string(kData) + name);
  fs.unrenamable.clear();
  fs.unremovable.clear();
  log.entries.clear();
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  EXPECT_EQ(StagedLetters(), "");
  std::string shapes;
  for (const auto& [name, content] : DataFiles()) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
    if (content != "planted") shapes += Shape(content) + " ";
  }
  EXPECT_EQ(shapes, "N- S1 E1 L- ");
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, SiteBlockerTest,
    testing::Values(
        SiteBlockerCase{"DatPlantedAtItsName",
                        {"2_20131222101500.dat"},
                        {},
                        "",
                        "",
                        "1_20131222101500.dat 2_20131222101500.dat 2_20131222101501.dat "
                        "3_20131222101500.dat",
                        ""},
        SiteBlockerCase{"NamesPlantedAtItsNextSeconds",
                        {"2_20131222101500.dat", "2_20131222101501.dat", "2_20131222101502.dat"},
                        {},
                        "",
                        "",
                        "1_20131222101500.dat 2_20131222101500.dat 2_20131222101501.dat "
                        "2_20131222101502.dat 2_20131222101503.dat 3_20131222101500.dat",
                        ""},
        // A ".tmp" no ledger entry holds has its rows still staged: it goes.
        SiteBlockerCase{"TmpLeftAtItsName",
                        {"2_20131222101500.tmp"},
                        {},
                        "",
                        "",
                        "1_20131222101500.dat 2_20131222101500.dat 3_20131222101500.dat",
                        ""},
        SiteBlockerCase{"FolderAtItsName",
                        {},
                        {"2_20131222101500.tmp"},
                        "",
                        "",
                        "1_20131222101500.dat 3_20131222101500.dat",
                        "could not create /opt/tollaven/data/2_20131222101500.tmp"},
        // After the commit: the rows are gone, and the next pass names the file.
        SiteBlockerCase{"RenameRefused",
                        {},
                        {},
                        "2_20131222101500.tmp",
                        "",
                        "1_20131222101500.dat 2_20131222101500.tmp 3_20131222101500.dat",
                        "could not rename /opt/tollaven/data/2_20131222101500.tmp"},
        // A ".tmp" left behind that another process holds (on Windows, open without delete
        // sharing) cannot be removed: it waits for the next pass, and the site takes the next
        // second.
        SiteBlockerCase{"HeldTmpAtItsName",
                        {"2_20131222101500.tmp"},
                        {},
                        "",
                        "2_20131222101500.tmp",
                        "1_20131222101500.dat 2_20131222101500.tmp 2_20131222101501.dat "
                        "3_20131222101500.dat",
                        "could not delete /opt/tollaven/data/2_20131222101500.tmp"}),
    [](const auto& test) { return std::string(test.param.name); });

// The file taken away in the moment between its rows' commit and its rename: what took its place
// is never delivered nor named by a later pass, and the event says that the calls are not
// delivered and where they are not.
TEST_F(ProcessRecordsTest, AnExportFileReplacedAfterItsCommitIsNotDelivered) {
  Stage("N", 1);
  Stage("NN", 2);
  Stage("L", 3);
  fs.swapped_before_rename.insert(std::string(kData) + "2_20131222101500.tmp");
  RunExport();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("export file 2_20131222101500.tmp was replaced by another "
                                     "entry after the rows of its 2 calls were deleted"),
            std::string::npos)
      << log.entries[0].text;
  EXPECT_NE(log.entries[0].text.find("it is not delivered"), std::string::npos);
  EXPECT_EQ(Names(DataFiles()),
            "1_20131222101500.dat 2_20131222101500.tmp.moved 3_20131222101500.dat");
  EXPECT_EQ(Shape(DataFiles().at("2_20131222101500.tmp.moved")), "N- N-");
  EXPECT_EQ(StagedLetters(), "");

  log.entries.clear();
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(Names(DataFiles()),
            "1_20131222101500.dat 2_20131222101500.tmp.moved 3_20131222101500.dat");
}

// Two passes in one second: the second's files take the next second, and nothing fails.
TEST_F(ProcessRecordsTest, TwoPassesInOneSecondExportEverything) {
  for (int pass = 0; pass < 3; ++pass) {
    Stage("N", 7);
    Stage("X", 7);
    RunExport();
  }
  EXPECT_TRUE(EntriesBut111().empty()) << EntriesBut111()[0].text;
  EXPECT_EQ(StagedLetters(), "");
  EXPECT_EQ(Names(DataFiles()), "7_20131222101500.dat 7_20131222101501.dat 7_20131222101502.dat");
  EXPECT_EQ(Names(FilesIn(kRejected)),
            "7_20131222101500.rej 7_20131222101501.rej 7_20131222101502.rej");
  EXPECT_EQ(counts.lines_exported, 3);
}

// A ".tmp" replaced by another entry before it is named keeps its site's rows staged: the
// calls are delivered from the file written, never from what took its place.
TEST_F(ProcessRecordsTest, AnExportFileReplacedBeforeItsNameKeepsItsRowsStaged) {
  Stage("N", 1);
  Stage("NN", 2);
  Stage("L", 3);
  const std::string tmp = std::string(kData) + "2_20131222101500.tmp";
  fs.swapped_on_close.insert(tmp);
  RunExport();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_NE(log.entries[0].text.find("export file 2_20131222101500 was replaced by another entry "
                                     "before it was named"),
            std::string::npos)
      << log.entries[0].text;
  EXPECT_NE(log.entries[0].text.find("the rows of site 2 stay staged"), std::string::npos);
  EXPECT_EQ(StagedLetters(), "NN");
  EXPECT_EQ(Names(DataFiles()),
            "1_20131222101500.dat 2_20131222101500.tmp 2_20131222101500.tmp.moved "
            "3_20131222101500.dat");
  EXPECT_EQ(DataFiles().at("2_20131222101500.tmp"), "outside") << "the link is left alone";

  // The next pass removes the link by its name and exports the rows once.
  fs.swapped_on_close.clear();
  log.entries.clear();
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(Names(DataFiles()),
            "1_20131222101500.dat 2_20131222101500.tmp.moved 2_20131222101600.dat "
            "3_20131222101500.dat");
  EXPECT_EQ(Shape(DataFiles().at("2_20131222101600.dat")), "N- N-");
}

TEST_F(ProcessRecordsTest, SitesBeyondSixteenBitsAreExportedLikeAnyOther) {
  Stage("N", 100000);
  Stage("N", -40000);
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(DataFiles().count("100000_20131222101500.dat"), 1u);
  EXPECT_EQ(DataFiles().count("-40000_20131222101500.dat"), 1u);
}

TEST_F(ProcessRecordsTest, AFailedDeleteRollsTheSiteBackAndReportsIt) {
  Stage("NN", 1);
  // A trigger makes the second delete statement of the site fail after the first ran.
  ExecuteSql(db_path_,
             "CREATE TRIGGER refuse BEFORE DELETE ON cdr WHEN old.rowid = 2 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  RunExport();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "delete: refused\r\nProcedure: ProcessRecords");
  EXPECT_EQ(StagedLetters(), "NN");  // all or nothing
  // The rows go out again, so their file is not named: its calls would be exported twice.
  EXPECT_EQ(Names(DataFiles()), "1_20131222101500.tmp");
}

// Another connection in the middle of a read holds a lock that keeps the deletion from being
// committed. The site fails before its file gets its name, and its calls go out once.
TEST_F(ProcessRecordsTest, AReaderOfTheTableFailsTheSiteBeforeItsFileIsNamed) {
  Stage("NN", 1);
  Stage("L", 2);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM cdr;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  connection_.Open("Database=" + db_path_ + ";Timeout=50");
  Export(ExportSettings{kData, "dd/mm", kRejected}, fs);
  connection_.Close();
  EXPECT_EQ(log.entries, (std::vector<LoggedEvent>{
                             {1, 109, "begin: database is locked\r\nProcedure: ProcessRecords"}}));
  EXPECT_EQ(Names(DataFiles()), "1_20131222101500.tmp");
  EXPECT_EQ(StagedLetters(), "NNL");
  // A fault of the database ends the export: the other sites would meet it too.

  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  clock.Set({2013, 12, 22, 10, 16, 0});
  RunExport();
  // The ".tmp" left behind has no ledger entry, so its rows were still staged: it is removed.
  EXPECT_EQ(Names(DataFiles()), "1_20131222101600.dat 2_20131222101600.dat");
  EXPECT_EQ(Shape(DataFiles().at("1_20131222101600.dat")), "N- N-");
  EXPECT_EQ(StagedLetters(), "");
}

// What a pass cut short after a site's delete was committed leaves: the ledger holds the file's
// name. The next export names a ".tmp" still there before it writes anything (under the next
// free second when its name is taken), forgets an entry whose file was named already, and
// removes a ".tmp" of the export's form that no entry holds, whose rows are still staged.
struct RollForwardCase {
  const char* name;
  std::map<std::string, std::string> files;  // in the data folder before the export
  const char* names_after;                   // the data folder afterwards
  const char* entries_after;                 // the ledger's export entries afterwards
  const char* error;                         // part of the event's text; empty for none
};
void PrintTo(const RollForwardCase& c, std::ostream* os) { *os << c.name; }

class RollForwardTest : public ProcessRecordsTest,
                        public testing::WithParamInterface<RollForwardCase> {};

TEST_P(RollForwardTest, NamesTheFilesWhoseRowsWereDeleted) {
  ExecuteSql(db_path_,
             "INSERT INTO ledger (kind,name,hash) VALUES ('export','7_20131222101400.tmp','')");
  for (const auto& [name, content] : GetParam().files) {
    fs.AddFile(std::string(kData) + name, content);
  }
  Stage("N", 8);
  RunExport();
  if (*GetParam().error == '\0') {
    EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  } else {
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find(GetParam().error), std::string::npos) << log.entries[0].text;
  }
  EXPECT_EQ(Names(DataFiles()), GetParam().names_after);
  std::string entries;
  {
    sqlite3* db = nullptr;
    sqlite3_open(db_path_.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM ledger WHERE kind = 'export' ORDER BY name", -1, &stmt,
                       nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      entries += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  EXPECT_EQ(entries, GetParam().entries_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, RollForwardTest,
    testing::Values(RollForwardCase{"TmpStillThere",
                                    {{"7_20131222101400.tmp", "calls\r\n"}},
                                    "7_20131222101400.dat 8_20131222101500.dat",
                                    "",
                                    ""},
                    RollForwardCase{"AlreadyNamed",
                                    {{"7_20131222101400.dat", "calls\r\n"}},
                                    "7_20131222101400.dat 8_20131222101500.dat",
                                    "",
                                    ""},
                    RollForwardCase{"TakenByTheConsumer", {}, "8_20131222101500.dat", "", ""},
                    // A ".dat" planted at a committed ".tmp"'s name: the next free second.
                    RollForwardCase{
                        "NameTaken",
                        {{"7_20131222101400.tmp", "calls\r\n"},
                         {"7_20131222101400.dat", "another\r\n"}},
                        "7_20131222101400.dat 7_20131222101401.dat 8_20131222101500.dat",
                        "",
                        ""},
                    // A ".tmp" without an entry was never committed: its rows are staged.
                    RollForwardCase{"NotCommitted",
                                    {{"7_20131222101400.tmp", "calls\r\n"},
                                     {"9_20131222101300.tmp", "staged calls\r\n"},
                                     {"notes.tmp", "an operator's"}},
                                    "7_20131222101400.dat 8_20131222101500.dat notes.tmp",
                                    "",
                                    ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A file's entry in its folder is durable only once the folder is synced: the export file and
// the reject file are synced into their folders after they are created and flushed, and before
// the commit that deletes their rows (the commit is made durable by the sync of the database's
// folder, the step right after it). Only then are they named.
TEST_F(ProcessRecordsTest, TheFilesAreSyncedIntoTheirFoldersBeforeTheirRowsAreDeleted) {
  Stage("XN");  // the X has no open call and is set aside; the N gives a line
  RecordingFileSystem recording(fs);
  RunExport(recording);
  EXPECT_TRUE(EntriesBut111().empty());
  EXPECT_EQ(StagedLetters(), "");
  const std::string data = kData;
  const std::string rejected = kRejected;
  EXPECT_EQ(recording.log,
            (std::vector<std::string>{
                "create " + data + "7_20131222101500.tmp",
                "create " + rejected + "7_20131222101500.rej.tmp",
                "flush " + data + "7_20131222101500.tmp",
                "flush " + rejected + "7_20131222101500.rej.tmp",
                "sync " + rejected,
                "sync " + data,
                "sync " + dir_.path() + "/",  // the commit
                "rename " + data + "7_20131222101500.tmp 7_20131222101500.dat",
                "sync " + data,
                "rename " + rejected + "7_20131222101500.rej.tmp 7_20131222101500.rej",
                "sync " + rejected,
            }));
}

// A power cut after the export file was flushed and synced into its folder, and before its
// rows' commit, leaves the whole ".tmp" and every row staged. The next pass removes that file
// (no ledger entry says it was committed) and exports the rows once, in one ".dat"; the records
// set aside are set aside once again, in one reject file.
TEST_F(ProcessRecordsTest, ACompleteTmpCutBeforeItsCommitIsRemovedAndItsRowsExportedOnce) {
  Stage("XN");
  RecordingFileSystem recording(fs);
  std::map<std::string, std::string> at_the_cut;
  recording.before = [&](const std::string& entry) {
    if (entry == "sync " + dir_.path() + "/") ADD_FAILURE() << "the cut came after the commit";
    if (entry == "sync " + std::string(kData) && at_the_cut.empty()) {
      at_the_cut = fs.files;
      throw Error("power cut");
    }
  };
  RunExport(recording);
  ASSERT_EQ(at_the_cut.count(std::string(kData) + "7_20131222101500.tmp"), 1u);
  EXPECT_EQ(Shape(at_the_cut[std::string(kData) + "7_20131222101500.tmp"]), "N-");
  EXPECT_EQ(StagedLetters(), "XN");

  fs.files = at_the_cut;  // what the cut left on disk
  log.entries.clear();
  RunExport();
  EXPECT_TRUE(EntriesBut111().empty());
  EXPECT_EQ(StagedLetters(), "");
  const std::map<std::string, std::string> files = DataFiles();
  EXPECT_EQ(Names(files), "7_20131222101500.dat");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Shape(files.begin()->second), "N-");
  EXPECT_EQ(Names(FilesIn(kRejected)), "7_20131222101500.rej");
}

// A database made from the schema before the ledger existed gets the table from the service,
// and its staged rows go out as before.
TEST_F(ProcessRecordsTest, ADatabaseWithoutTheLedgerGetsIt) {
  ExecuteSql(db_path_, "DROP TABLE ledger");
  Stage("N");
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(Names(DataFiles()), "7_20131222101500.dat");
  EXPECT_EQ(StagedLetters(), "");
  ExecuteSql(db_path_, "SELECT COUNT(*) FROM ledger");
}

TEST_F(ProcessRecordsTest, DeletesEveryFinishedRowInBatches) {
  Stage(std::string(2000, 'N'));
  RunExport();
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(StagedLetters(), "");
  EXPECT_EQ(counts.rows_deleted, 2000);
}

// The rowids first to last, each once.
std::vector<int32_t> Rowids(int32_t first, int32_t last) {
  std::vector<int32_t> rowids;
  for (int32_t i = first; i <= last; ++i) rowids.push_back(i);
  return rowids;
}

std::vector<int32_t> Joined(std::vector<std::vector<int32_t>> parts) {
  std::vector<int32_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The list statement of the rowids, as DeleteStatements writes it.
std::string List(const std::vector<int32_t>& rowids) {
  std::string sql = "DELETE FROM cdr WHERE rowid IN (";
  for (size_t i = 0; i < rowids.size(); ++i) sql += (i > 0 ? "," : "") + std::to_string(rowids[i]);
  return sql + ")";
}

TEST(DeleteStatementsTest, RunsGoInRangesAndTheOtherRowidsInListsOfUpTo1000) {
  const struct {
    const char* name;
    std::vector<int32_t> rowids;
    std::vector<std::string> statements;
  } cases[] = {
      {"none", {}, {}},
      {"one", {42}, {List({42})}},
      {"a run one short of a range", Rowids(1, 15), {List(Rowids(1, 15))}},
      {"the shortest range", Rowids(1, 16), {"DELETE FROM cdr WHERE rowid BETWEEN 1 AND 16"}},
      {"a long run", Rowids(1, 200000), {"DELETE FROM cdr WHERE rowid BETWEEN 1 AND 200000"}},
      {"given out of order and twice",
       Joined({Rowids(11, 30), {3}, Rowids(1, 10), {30, 5}}),
       {"DELETE FROM cdr WHERE rowid BETWEEN 1 AND 30"}},
      {"rows that stay between runs",
       Joined({Rowids(1, 20), Rowids(22, 40), {50, 52}, Rowids(60, 64)}),
       {"DELETE FROM cdr WHERE rowid BETWEEN 1 AND 20",
        "DELETE FROM cdr WHERE rowid BETWEEN 22 AND 40", List(Joined({{50, 52}, Rowids(60, 64)}))}},
      {"scattered rowids in lists of 1000",
       [] {
         std::vector<int32_t> odd;
         for (int32_t i = 1; i <= 4001; i += 2) odd.push_back(i);
         return odd;
       }(),
       [] {
         std::vector<std::string> lists;
         for (int32_t from = 1; from <= 4001; from += 2000) {
           std::vector<int32_t> odd;
           for (int32_t i = from; i < from + 2000 && i <= 4001; i += 2) odd.push_back(i);
           lists.push_back(List(odd));
         }
         return lists;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeleteStatements(c.rowids), c.statements) << c.name;
  }
}

// The statements delete the rows given and no other, also where rows that stay lie between and
// around the runs.
TEST_F(ProcessRecordsTest, TheDeletesLeaveEveryRowThatStays) {
  // 20 calls, a row of a letter outside the seven, 30 calls, a leg without a call (deleted),
  // 3 calls, a waiting call, and on a second trunk one call between the rows of the first.
  Stage(std::string(20, 'N') + "n" + std::string(30, 'N') + "X" + "NNN");
  Stage("N", 7, "000124");
  Stage("S" + std::string(17, 'N') + "n");
  Stage("SX");
  RunExport();
  EXPECT_TRUE(EntriesBut111().empty());
  EXPECT_EQ(StagedLetters(), "nnSX");
  EXPECT_EQ(counts.rows_deleted, 20 + 30 + 1 + 3 + 1 + 1 + 17);
}

}  // namespace
}  // namespace tollaven
