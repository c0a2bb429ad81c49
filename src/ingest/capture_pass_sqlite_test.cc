// The ingestion on real capture files in a temporary folder and a real SQLite staging
// database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "ingest/capture_pass.h"
#include "ingest/capture_pass_test_support.h"
#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "platform/file_system-posix.h"
#include "platform/file_system-recording.h"
#include "platform/guid-fake.h"
#include "platform/random-fake.h"
#include "platform/regexp-pcre2.h"
#include "staging/ledger.h"
#include "support/installation.h"
#include "support/staging_database.h"
#include "util/report.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using capture_pass_testing::CapturePassTest;
using capture_pass_testing::CrLf;
using capture_pass_testing::kL4;
using capture_pass_testing::kN1;
using capture_pass_testing::kN1b;
using capture_pass_testing::kN1c;
using capture_pass_testing::kN2;
using capture_pass_testing::kProcedure;
using capture_pass_testing::kRecordPattern;
using capture_pass_testing::kS6;
using capture_pass_testing::kS6b;
using capture_pass_testing::PassError;
using testing_support::StagedRow;

TEST_F(CapturePassTest, StagesEachRecordAsOneRow) {
  const std::string quote = "N 003 00 DN2011  T000123 14/02 09:20 00:00:40 O'Brien's desk";
  // A second line of 300 characters with bytes above 127 in it, and trailing blanks.
  const std::string long_line =
      "   00 00002 " + std::string(240, '7') + " M\xFCller \xE9\xA0" + std::string(41, '9') + "   ";
  const std::string content =
      std::string("\0", 1) +
      CrLf({
          kN1, kN1b, kN1c,  // three lines
          "", "      ",     // a blank line and a line of blanks
          kL4 + "  ",       // one line; blanks at the end are not stored
          kN2, "", "   ", std::string("\0\0", 2), kN1b, "  ", kN1c,  // blanks between its lines
          quote, long_line, "unmatched noise",
          "n 009 00 DN3004  t000204 14/02 14:00 00:00:30 5550000",  // case ignored; no trunk
      });
  Write(Data("7_20131204_a.med"), content);
  Pass();

  const std::string long_stored =
      "00 00002 " + std::string(240, '7') + " M\xFCller \xE9\xA0" + std::string(41, '9');
  EXPECT_EQ(Rows(),
            (std::vector<StagedRow>{
                {7, "N", "000123", kN1, "00 00012 0000 000", kN1c},
                {7, "L", "", kL4, "", ""},
                {7, "N", "000123", kN2, "00 00012 0000 000", kN1c},
                {7, "N", "000123", quote, long_stored, ""},
                {7, "n", "", "n 009 00 DN3004  t000204 14/02 14:00 00:00:30 5550000", "", ""},
            }));
  // The line between the records that the pattern does not match is counted and reported;
  // without a reject folder that is all there is of it.
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{
                {2, 111,
                 "1 line of 7_20131204_a.med was not matched by the record pattern and was "
                 "set aside in no file (RejectFolder is empty)"}}));
  EXPECT_EQ(captured.unmatched_lines, 1);
  EXPECT_EQ(exports, 1);
  EXPECT_TRUE(DataFiles().empty());

  // Read back as the export reads it: cut to 255 characters, the same bytes.
  database.Open(settings.connection_string);
  auto rows = database.Prepare(
      "SELECT rowid, prefix, SUBSTR(line1,1,255) AS line1, SUBSTR(line2,1,255) AS line2, "
      "SUBSTR(line3,1,255) AS line3 FROM cdr WHERE siteid = ?1 AND trunk = ?2 ORDER BY rowid",
      "row query");
  rows->BindInt(1, 7);
  rows->BindText(2, "000123");
  std::vector<std::string> line2;
  while (rows->Step()) line2.push_back(rows->ColumnText(rows->ColumnIndex("line2")));
  rows.reset();
  database.Close();
  ASSERT_EQ(line2.size(), 3u);
  EXPECT_EQ(long_stored.size(), 300u);
  // The cut falls among the bytes above 127: it counts bytes of the capture file.
  EXPECT_EQ(line2[2], long_stored.substr(0, 255));
  EXPECT_EQ(line2[2].substr(249), " M\xFClle");
}

TEST_F(CapturePassTest, KeepsTheFirstThreeLinesOfALongerRecord) {
  settings.record_pattern = "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ &].*)*";
  Write(Data("7_x.med"), CrLf({kN1, kN1b, kN1c, "&00:06", " 00 00001", kL4}));
  Pass();
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{7, "N", "000123", kN1, "00 00012 0000 000", kN1c},
                                            {7, "L", "", kL4, "", ""}}));
}

// A pattern that takes lone CRs and LFs into a record: each of its lines loses them, and each
// keeps its own text.
TEST_F(CapturePassTest, LoneLineBreaksGoFromEachLineOfARecord) {
  settings.record_pattern = "^N [\\s\\S]*?X";
  Write(Data("7_x.med"), "N 1\nA\r\n 00\rB\r\n&0\n6X\r\n");
  Pass();
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{7, "N", "", "N 1A", "00B", "&06X"}}));
}

TEST_F(CapturePassTest, LfLineEndsKeepRecordsToTheirFirstLines) {
  Write(Data("7_lf.med"), kN1 + "\n" + kN1b + "\n\n" + kN1c + "\n" + kL4 + "\n");
  Pass();
  EXPECT_EQ(Rows(),
            (std::vector<StagedRow>{{7, "N", "000123", kN1, "", ""}, {7, "L", "", kL4, "", ""}}));
}

TEST_F(CapturePassTest, WorksThroughTheFilesInByteOrderAndLeavesOtherNamesAlone) {
  const std::vector<std::string> ignored = {"7_cdr.MED", "x7_cdr.med",    "7cdr.med",
                                            "12_med",    "7_cdr.med.tmp", "7_20131204.dat"};
  for (const std::string& name : ignored) Write(Data(name), CrLf({kL4}));
  Write(Data("12_b.med"), CrLf({kS6, kS6b}));
  Write(Data("007_a.med"), CrLf({kN2}));
  Write(Data("7_empty.med"), "");
  Write(Data("7_noise.med"), CrLf({"no record here", ""}));
  Pass();
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{
                        {7, "N", "000123", kN2, "", ""},
                        {12, "S", "000125", kS6, "00 00000 0000 000 0049301234567890", ""}}));
  // A file with text but no record is not disposed of: without a reject folder it stays in
  // the data folder under a name that is no capture file's.
  std::vector<std::string> left = ignored;
  left.push_back("7_noise.med.rej");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(DataFiles(), left);
  EXPECT_EQ(Read(Data("7_noise.med.rej")), CrLf({"no record here", ""}));
  EXPECT_EQ(
      log.entries,
      (std::vector<LoggedEvent>{{2, 111,
                                 "no record of 7_noise.med matched the record pattern; it was set "
                                 "aside whole\r\nin " +
                                     Data("7_noise.med.rej")}}));
  EXPECT_EQ(captured.files_read, 4);
  EXPECT_EQ(captured.files_without_records, 2);
  EXPECT_EQ(captured.files_set_aside, 1);
}

// A file moved into the backup folder is synced into it before anything can forget the file:
// its ledger entry goes in the next pass, once the data folder is synced without it.
TEST_F(CapturePassTest, TheBackupFolderIsSyncedAfterAMoveAndBeforeTheEntryGoes) {
  settings.backup_enabled = true;
  settings.backup_folder = Data("backup/");
  Write(Data("7_a.med"), CrLf({kN2}));
  RecordingFileSystem recording(file_system);
  Stage(recording);
  const std::string db_folder = dir.path() + "/";
  EXPECT_EQ(recording.log, (std::vector<std::string>{
                               "rename " + Data("7_a.med") + " 7_a.med.staging",  // the claim
                               "sync " + Data(""),
                               "sync " + db_folder,  // the commit
                               "move " + Data("7_a.med.staging") + " " + Data("backup/7_a.med"),
                               "sync " + Data("backup/"),
                           }));
  const auto entries = [&] {
    database.Open(settings.connection_string);
    const std::vector<std::string> names = Ledger(database).Names(kLedgerCapture);
    database.Close();
    return names;
  };
  EXPECT_EQ(entries(), std::vector<std::string>{"7_a.med.staging"});

  recording.log.clear();
  Stage(recording);
  EXPECT_EQ(recording.log, std::vector<std::string>{"sync " + Data("")});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(Read(Data("backup/7_a.med")), CrLf({kN2}));
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(CapturePassTest, MovesProcessedFilesToTheBackupFolderReplacingOlderCopies) {
  settings.backup_enabled = true;
  settings.backup_folder = Data("backup/");
  fs::create_directories(Data("backup"));
  Write(Data("backup/7_a.med"), "older copy");
  Write(Data("7_a.med"), CrLf({kN2}));
  Write(Data("7_b.med"), "");
  Write(Data("7_c.med"), "nothing that matches\r\n");
  settings.reject_folder = Data("rejected/");
  Pass();
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Read(Data("backup/7_a.med")), CrLf({kN2}));
  EXPECT_EQ(Read(Data("backup/7_b.med")), "");
  // Text that no record matched goes whole into the reject folder, not only to the backup.
  EXPECT_FALSE(fs::exists(Data("backup/7_c.med")));
  EXPECT_EQ(Read(Data("rejected/7_c.med")), "nothing that matches\r\n");
  EXPECT_EQ(Rows().size(), 1u);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 111);
  log.entries.clear();

  // A backup folder removed since the start is made again.
  fs::remove_all(Data("backup"));
  Write(Data("7_d.med"), CrLf({kL4}));
  Pass();
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Read(Data("backup/7_d.med")), CrLf({kL4}));
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(CapturePassTest, AFailureInAFileLeavesNoneOfItsRowsAndTheFileInPlace) {
  testing_support::ExecuteSql(
      DbPath(),
      "CREATE TRIGGER refuse BEFORE INSERT ON cdr WHEN NEW.line1 LIKE '%refuse%' "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
  Write(Data("5_a.med"), CrLf({kL4}));
  Write(Data("7_b.med"), CrLf({kN1, kN1b, "N 002 00 refuse 14/02 09:10", kN2}));
  Write(Data("9_c.med"), CrLf({kS6}));
  Pass();
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError("insert: row refused")});
  EXPECT_EQ(exports, 0);
  // The file before was staged and disposed of; the failing one and the one after stay.
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{5, "L", "", kL4, "", ""}}));
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"7_b.med", "9_c.med"}));
  EXPECT_FALSE(fs::exists(DbPath() + "-journal"));

  // The next pass stages the file whole.
  testing_support::ExecuteSql(DbPath(), "DROP TRIGGER refuse;");
  Pass();
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(exports, 1);
}

// A name whose site part is not a site id can never be a capture file's: the file is kept whole
// in the reject folder, once, and the files after it are staged.
TEST_F(CapturePassTest, AFileWhoseSitePartIsNoSiteIdGoesWholeIntoTheRejectFolder) {
  settings.reject_folder = dir.path() + "/rejected/";
  Write(Data("10_a.med"), CrLf({kL4}));
  Write(Data("12a_1.med"), CrLf({kN2}));
  Write(Data("20_c.med"), CrLf({kS6}));
  Pass();
  Pass();
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{
                {2, 111,
                 Data("12a_1.med") +
                     " is named like a capture file, but the part of its name before the first "
                     "\"_\", \"12a\", is not a site id (digits only, at most 2147483647); it was "
                     "set aside whole\r\nin " +
                     dir.path() + "/rejected/12a_1.med"}}));
  EXPECT_EQ(Rows(),
            (std::vector<StagedRow>{{10, "L", "", kL4, "", ""}, {20, "S", "000125", kS6, "", ""}}));
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Read(dir.path() + "/rejected/12a_1.med"), CrLf({kN2}));
  EXPECT_EQ(exports, 2);

  // Without a reject folder it is set aside in the data folder, under a name that is no
  // capture file's.
  settings.reject_folder.clear();
  Write(Data("12a_1.med"), CrLf({kN2}));
  Pass();
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[1].id, 111);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"12a_1.med.rej"});
}

TEST_F(CapturePassTest, ALockHeldLongerThanTheTimeoutFailsThePass) {
  Write(Data("7_a.med"), CrLf({kN2, kL4}));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Pass();
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError("insert: database is locked")});
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_a.med"});
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  Pass();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(DataFiles().empty());
}

// A file locked by another process is left for the next pass, which says so; the files after it
// are staged.
TEST_F(CapturePassTest, AFileHeldByAnotherProcessIsLeftForTheNextPass) {
  Write(Data("7_a.med"), CrLf({kN2}));
  Write(Data("8_b.med"), CrLf({kL4}));
  // The file was claimed for the read; it is put back under its own name.
  const std::string expected =
      "Capture file " + Data("7_a.med") +
      " was not staged: file is in use by another process: " + Data("7_a.med.staging") +
      "; it is left where it is and tried again at the next pass";
  {
    // A flock on another open file of this process counts as well.
    const int fd = ::open(Data("7_a.med").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Pass();
    ::close(fd);
  }
  // An fcntl lock held by another process.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(Data("7_a.med").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &lock);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Pass();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_EQ(log.entries, (std::vector<LoggedEvent>{PassError(expected), PassError(expected)}));
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_a.med"});
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{8, "L", "", kL4, "", ""}}));
  EXPECT_EQ(exports, 2);
  Pass();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(DataFiles().empty());
}

TEST_F(CapturePassTest, ReportsAPatternThatDoesNotCompileOnEveryPassWithAFileToMatch) {
  settings.record_pattern = "^(N";
  Write(Data("7_a.med"), CrLf({kN2}));
  Pass();
  Pass();
  const LoggedEvent error =
      PassError("regular expression: missing closing parenthesis at offset 3");
  EXPECT_EQ(log.entries, (std::vector<LoggedEvent>{error, error}));
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_a.med"});
}

// Each claim is made durable before the file is read, and each commit (the folder of the
// database) before the file goes.
TEST_F(CapturePassTest, MakesEachCommitDurableBeforeTheFileGoes) {
  FakeFileSystem fake;
  fake.AddFolder(dir.path());  // the database's
  fake.AddFile("/srv/data/7_a.med", CrLf({kN2, kL4}));
  fake.AddFile("/srv/data/7_b.med", "");
  fake.AddFile("/srv/data/7_c.med", "no records\r\n");
  fake.AddFile("/srv/data/8_d.med", CrLf({kS6}));
  settings.data_folder = "/srv/data/";
  Stage(fake);
  const std::string data = "/srv/data/";
  EXPECT_EQ(fake.synced_folders, (std::vector<std::string>{data, dir.path(),  // 7_a: claim, commit
                                                           data,              // 7_b: empty
                                                           data, data,        // 7_c: set aside
                                                           data, dir.path()}));
  EXPECT_EQ(fake.ListFiles("/srv/data").size(), 1u);
  EXPECT_EQ(fake.ListFiles("/srv/data")[0].name, "7_c.med.rej");
  EXPECT_EQ(Rows().size(), 3u);
}

// Text between the records that the pattern does not match is written, byte for byte with its
// line ends, into the reject file of its capture file, under a header that says how many lines
// it holds; the records are staged as before.
TEST_F(CapturePassTest, KeepsTheTextThePatternDoesNotMatchInARejectFile) {
  settings.reject_folder = Data("rejected/");
  const std::string content = CrLf({"PBX restarted 02/01 06:00", kN1, kN1b, "C 040 00 13:02",
                                    "& 0000 0000", "", "& 0000 0000", kN2, "\xE9nd\tof day"}) +
                              "no line end";
  Write(Data("7_0102.med"), content);
  fs::create_directories(Data("rejected"));
  Write(Data("rejected/7_0102.med.rej"), "taken by an earlier file");
  Pass();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Read(Data("rejected/7_0102.med.2.rej")),
            "; 7_0102.med: 6 lines not matched by the record pattern\r\n"
            "PBX restarted 02/01 06:00\r\n"
            "C 040 00 13:02\r\n& 0000 0000\r\n& 0000 0000\r\n"
            "\xE9nd\tof day\r\nno line end\r\n");
  EXPECT_EQ(Read(Data("rejected/7_0102.med.rej")), "taken by an earlier file");
  EXPECT_EQ(
      log.entries,
      (std::vector<LoggedEvent>{{2, 111,
                                 "6 lines of 7_0102.med were not matched by the record pattern and "
                                 "were set aside in " +
                                     Data("rejected/7_0102.med.2.rej")}}));
  EXPECT_EQ(captured.unmatched_lines, 6);
  EXPECT_EQ(captured.files_without_records, 0);
}

// A file that ends inside a line ends with a record cut short (the capture lost its source in
// the middle of it): that record goes with the unmatched text, never into a call; a file of
// nothing but a cut record is set aside whole.
TEST_F(CapturePassTest, ARecordCutAtTheEndOfAFileIsSetAsideNotStaged) {
  settings.reject_folder = Data("rejected/");
  fs::create_directories(Data("rejected"));
  Write(Data("7_a.med"), CrLf({kN1, kN1b}) + kN2.substr(0, 30));
  Write(Data("7_b.med"), kN2.substr(0, 40));
  Write(Data("7_c.med"), CrLf({kN1}) + kN2 + "\r");  // only the LF missing: complete
  // Cut in a line that continues the record: the record goes; cut in a line of its own that
  // the pattern does not match: the record before it is whole.
  Write(Data("7_d.med"), CrLf({kN1, kN2}) + kN1b.substr(0, 8));
  Write(Data("7_e.med"), CrLf({kN2}) + "N 0");
  Pass();
  ASSERT_EQ(Rows().size(), 5u);
  EXPECT_EQ(Read(Data("rejected/7_d.med.rej")),
            "; 7_d.med: 2 lines not matched by the record pattern\r\n" + kN2 + "\r\n" +
                kN1b.substr(0, 8) + "\r\n");
  EXPECT_EQ(Read(Data("rejected/7_e.med.rej")),
            "; 7_e.med: 1 line not matched by the record pattern\r\nN 0\r\n");
  EXPECT_EQ(Read(Data("rejected/7_a.med.rej")),
            "; 7_a.med: 1 line not matched by the record pattern\r\n" + kN2.substr(0, 30) + "\r\n");
  EXPECT_EQ(Read(Data("rejected/7_b.med")), kN2.substr(0, 40));
  EXPECT_FALSE(fs::exists(Data("rejected/7_c.med.rej")));
}

// A file of more records than the pattern is asked for at a time is staged as it would be at
// once: every record in order, the text between them kept in its place in the reject file, the
// record cut at its end set aside, and the file's rows one run of its origin.
TEST_F(CapturePassTest, AFileOfManyRecordsIsStagedAsTheyAreFound) {
  settings.reject_folder = Data("rejected/");
  fs::create_directories(Data("rejected"));
  constexpr int kRecords = 10000;
  std::vector<std::string> lines;
  std::vector<StagedRow> expected;
  std::string unmatched;
  for (int n = 0; n < kRecords; ++n) {
    char line1[80];
    std::snprintf(line1, sizeof line1, "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 %010d",
                  n % 1000, n);
    lines.push_back(line1);
    expected.push_back({7, "N", "000123", line1, "", ""});
    if (n % 4096 == 4095 || n == 7) {
      lines.push_back("garbage after record " + std::to_string(n));
      unmatched += lines.back() + "\r\n";
    }
  }
  Write(Data("7_many.med"), CrLf(lines) + kN2.substr(0, 30));
  unmatched += kN2.substr(0, 30) + "\r\n";
  Pass();
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(captured.records_staged, kRecords);
  EXPECT_EQ(Read(Data("rejected/7_many.med.rej")),
            "; 7_many.med: 4 lines not matched by the record pattern\r\n" + unmatched);
  database.Open(settings.connection_string);
  auto origins = database.Prepare(
      "SELECT first_rowid || '-' || last_rowid || ' ' || name FROM staged_files", "origins");
  ASSERT_TRUE(origins->Step());
  EXPECT_EQ(origins->ColumnText(0), "1-10000 7_many.med");
  EXPECT_FALSE(origins->Step());
  origins.reset();
  database.Close();
  EXPECT_TRUE(DataFiles().empty());
}

// A row refused after the first of the pattern's batches was staged leaves none of the file's
// rows, and the next file is staged in a transaction of its own.
TEST_F(CapturePassTest, ARowRefusedLateInAFileLeavesNoneOfItsRows) {
  testing_support::ExecuteSql(
      DbPath(),
      "CREATE TRIGGER refuse BEFORE INSERT ON cdr WHEN NEW.line1 LIKE '%refuse%' "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
  std::vector<std::string> lines(9000, kN2);
  lines.push_back("N 002 00 refuse 14/02 09:10");
  Write(Data("7_a.med"), CrLf(lines));
  Pass();
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError("insert: row refused")});
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(fs::exists(DbPath() + "-journal"));
  testing_support::ExecuteSql(DbPath(), "DROP TRIGGER refuse;");
  Pass();
  EXPECT_EQ(Rows().size(), 9001u);
  EXPECT_TRUE(DataFiles().empty());
}

// A search that gives up in a later batch of a file, found while the batches before were being
// staged, fails that file only: none of its rows stay, it goes back under its name, and the next
// file is staged with the same engine.
TEST_F(CapturePassTest, ASearchThatGivesUpLateInAFileFailsThatFileOnly) {
  settings.record_pattern = "^N .*|^(a+)+$";
  std::vector<std::string> lines(9000, kN2);
  lines.push_back(std::string(40, 'a') + "b");
  Write(Data("7_a.med"), CrLf(lines));
  Write(Data("7_b.med"), CrLf({kN2}));
  Pass();
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 109);
  // Where the search of the batch started: after the record before.
  EXPECT_EQ(log.entries[0].text,
            PassError("Capture file " + Data("7_a.med") +
                      " was not staged: regular expression: the match gave up at offset 422998 "
                      "(match limit exceeded); the pattern backtracks too much; it is left where "
                      "it is and tried again at the next pass")
                .text);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_a.med"});
}

// The ledger entry of a file holds the hash of its text as it was read, also of a large file,
// whose hash is made while its records are staged, and whose cleaning must wait for it.
TEST_F(CapturePassTest, TheLedgerEntryIsTheHashOfTheFileAsItWasRead) {
  const struct {
    const char* name;
    std::string between;  // after every 1000th record
  } cases[] = {
      {"clean", ""},
      {"with NULs", std::string("\0\0", 2)},
      {"with blank lines", "   \r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string content;
    for (int n = 0; n < 24000; ++n) {
      content += kN2 + "\r\n";
      if (n % 1000 == 999) content += c.between;
    }
    ASSERT_GT(content.size(), size_t{1} << 20);
    Write(Data("7_a.med"), content);
    Pass();
    database.Open(settings.connection_string);
    const std::optional<std::string> entry =
        Ledger(database).HashOf(kLedgerCapture, "7_a.med.staging");
    database.Close();
    EXPECT_EQ(entry, CaptureHash(content)) << c.name;
    EXPECT_EQ(captured.records_staged % 24000, 0) << c.name;
    EXPECT_TRUE(log.entries.empty()) << c.name;
    EXPECT_TRUE(DataFiles().empty()) << c.name;
  }
  EXPECT_EQ(Rows().size(), 3u * 24000);
}

// The reject file of the unmatched text is durable under its temporary name before the commit,
// and named after it; a pass cut short between the two leaves it to the next pass, which names
// it without staging the records again.
TEST_F(CapturePassTest, NamesTheUnmatchedTextOfAFileCommittedByAPassCutShort) {
  settings.reject_folder = Data("rejected/");
  fs::create_directories(Data("rejected"));
  const std::string content = CrLf({kN2, "noise"});
  Write(Data("7_a.med.staging"), content);
  Write(Data("rejected/7_a.med.rej.tmp"),
        "; 7_a.med: 1 line not matched by the record pattern\r\nnoise\r\n");
  testing_support::ExecuteSql(DbPath(),
                              "INSERT INTO ledger (kind,name,hash) VALUES "
                              "('capture','7_a.med.staging','" +
                                  ContentHash(content) + "')");
  Pass();
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_FALSE(fs::exists(Data("rejected/7_a.med.rej.tmp")));
  EXPECT_EQ(Read(Data("rejected/7_a.med.rej")),
            "; 7_a.med: 1 line not matched by the record pattern\r\nnoise\r\n");
  EXPECT_EQ(captured.unmatched_lines, 1);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].id, 111);
}

// A file with text in which no record matched is never deleted: it goes whole, as it was read,
// into the reject folder under its own name, or a free one when that is taken.
TEST_F(CapturePassTest, SetsAsideWholeAFileWithTextButNoRecord) {
  settings.reject_folder = Data("rejected/");
  fs::create_directories(Data("rejected"));
  Write(Data("rejected/7_a.med"), "an earlier one");
  const std::string content = std::string("\0wrong pattern\r\n\r\n  \r\n", 18) + "x";
  Write(Data("7_a.med"), content);
  Write(Data("7_b.med"), "  \r\n\r\n");  // blanks only: disposed of as an empty file
  Pass();
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_EQ(Read(Data("rejected/7_a.med")), "an earlier one");
  EXPECT_EQ(Read(Data("rejected/7_a.med.2")), content);
  EXPECT_FALSE(fs::exists(Data("rejected/7_b.med")));
  EXPECT_EQ(log.entries, (std::vector<LoggedEvent>{
                             {2, 111,
                              "no record of 7_a.med matched the record pattern; it was set aside "
                              "whole\r\nin " +
                                  Data("rejected/7_a.med.2")}}));
  EXPECT_EQ(captured.files_read, 2);
  EXPECT_EQ(captured.files_without_records, 2);
  EXPECT_EQ(captured.files_set_aside, 1);

  // A reject folder that is the data folder gets it under a name that is no capture file's.
  settings.reject_folder = Data("");
  log.entries.clear();
  Write(Data("7_c.med"), "wrong pattern\r\n");
  Pass();
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_c.med.rej"});
}

// A backup folder on a full disk: the file cannot go, so nothing of it may be staged, or every
// pass would stage its records again.
TEST_F(CapturePassTest, AFileThatCannotReachTheBackupFolderStagesNothingAndHoldsUpNoOther) {
  FakeFileSystem fake;
  fake.AddFolder(dir.path());  // the database's
  fake.AddFile("/srv/data/7_a.med", CrLf({kN2}));
  fake.AddFile("/srv/data/8_b.med", CrLf({kL4}));
  fake.AddFolder("/srv/data/backup");
  fake.unmovable.insert("/srv/data/7_a.med.staging");
  settings.data_folder = "/srv/data/";
  settings.backup_enabled = true;
  settings.backup_folder = "/srv/data/backup/";
  Stage(fake);
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError(
                             "Capture file /srv/data/7_a.med was not staged: could not write "
                             "/srv/data/backup/7_a.med.partial: No space left on device; it is "
                             "left where it is and tried again at the next pass")});
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{8, "L", "", kL4, "", ""}}));
  EXPECT_EQ(fake.ListFiles("/srv/data").size(), 1u);  // the claim was put back

  fake.unmovable.clear();
  Stage(fake);
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(fake.ListFiles("/srv/data").empty());
  EXPECT_EQ(fake.ListFiles("/srv/data/backup").size(), 2u);
}

// What a pass cut short leaves in the data folder and the ledger, and what the next pass makes
// of it: a claimed file whose records were committed (its entry holds its hash) is disposed of
// without staging it again; one without an entry is staged; one whose content changed since
// its commit is reported and left; an entry whose file is gone is removed before a new file of
// the same name is claimed, so that file is staged.
struct RecoveryCase {
  const char* name;
  const char* file;        // in the data folder
  const char* entry_hash;  // the ledger's entry for "7_a.med.staging"; nullptr for none
  size_t rows_after;       // rows staged by the pass (the records of the file: 2)
  const char* files_after;
  const char* reported;  // part of the event's text; empty for none
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public CapturePassTest, public testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, FinishesWhatThePassCutShortLeft) {
  const std::string content = CrLf({kN2, kL4});
  Write(Data(GetParam().file), content);
  if (GetParam().entry_hash != nullptr) {
    const std::string hash =
        *GetParam().entry_hash == '=' ? ContentHash(content) : GetParam().entry_hash;
    testing_support::ExecuteSql(DbPath(),
                                "INSERT INTO ledger (kind,name,hash) VALUES "
                                "('capture','7_a.med.staging','" +
                                    hash + "')");
  }
  Pass();
  EXPECT_EQ(Rows().size(), GetParam().rows_after);
  std::string files;
  for (const std::string& name : DataFiles()) files += (files.empty() ? "" : " ") + name;
  EXPECT_EQ(files, GetParam().files_after);
  if (*GetParam().reported == '\0') {
    EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  } else {
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].text.find(GetParam().reported), std::string::npos)
        << log.entries[0].text;
  }
  EXPECT_EQ(exports, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, RecoveryTest,
    testing::Values(RecoveryCase{"CommittedNotDisposed", "7_a.med.staging", "=", 0, "", ""},
                    RecoveryCase{"ClaimedNotCommitted", "7_a.med.staging", nullptr, 2, "", ""},
                    // The hash an earlier version entered: FNV-1a of all the bytes.
                    RecoveryCase{"CommittedByAnEarlierVersion", "7_a.med.staging",
                                 "c68e14cb52dbbf5d", 0, "", ""},
                    // Another content under the name: a new file, which a pass claimed and a
                    // crash cut short, meets the entry of an earlier one.
                    RecoveryCase{"AnotherContentUnderTheName", "7_a.med.staging",
                                 "0000000000000000", 2, "", ""},
                    RecoveryCase{"AnotherContentOfTheSameSize", "7_a.med.staging",
                                 "fnv1a4:0000000000000000 96", 2, "", ""},
                    RecoveryCase{"AnOldEntryMeetsANewFile", "7_a.med", "=", 2, "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A pass cut short left a committed claimed file, and a new file of the same name has come: the
// pass disposes of the old one, then claims the new one, which meets the old file's entry but
// not its content, and stages it as the new file it is. Its records are staged once, the old
// ones not again.
TEST_F(CapturePassTest, ANewFileOfAClaimedFilesNameIsStagedAsANewFile) {
  const std::string old_content = CrLf({kN2, kL4});
  Write(Data("7_a.med.staging"), old_content);
  testing_support::ExecuteSql(DbPath(),
                              "INSERT INTO ledger (kind,name,hash) VALUES "
                              "('capture','7_a.med.staging','" +
                                  ContentHash(old_content) + "')");
  Write(Data("7_a.med"), CrLf({kS6}));
  Pass();
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].line1, kS6);
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_TRUE(log.entries.empty());
}

// A pass was killed just after it claimed a file, and a new file of the same name came: the
// next pass stages the claimed one, then claims the new one, which meets the entry just made
// for the first under the same claimed name but not its content, and stages it too. Both are
// staged once, in one pass, and a third pass stages nothing again.
TEST_F(CapturePassTest, AClaimCutShortAndANewFileOfItsNameAreBothStagedOnce) {
  Write(Data("1_daily.med.staging"), CrLf({kN2, kL4}));
  Write(Data("1_daily.med"), CrLf({kS6}));
  Pass();
  EXPECT_EQ(Rows(), (std::vector<StagedRow>{{1, "N", "000123", kN2, "", ""},
                                            {1, "L", "", kL4, "", ""},
                                            {1, "S", "000125", kS6, "", ""}}));
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  Pass();
  EXPECT_EQ(Rows().size(), 3u);
}

// Entries named like capture files that are not regular files are reported once per pass and
// left alone, and the pass goes on with the other files; a folder of such a name is ignored.
TEST_F(CapturePassTest, EntriesThatAreNotFilesAreReportedAndLeftAlone) {
  Write(dir.path() + "/secret", "N 009 00 secret\r\n");
  fs::create_symlink("../secret", Data("1_link.med"));
  ASSERT_EQ(::mkfifo(Data("2_fifo.med").c_str(), 0600), 0);
  fs::create_directories(Data("3_folder.med"));
  Write(Data("7_a.med"), CrLf({kN2}));
  Pass();
  Pass();
  const LoggedEvent link = PassError(Data("1_link.med") + " is a symbolic link; it is not read");
  const LoggedEvent fifo = PassError(Data("2_fifo.med") +
                                     " is not a regular file (a FIFO, a device or a socket); it "
                                     "is not read");
  EXPECT_EQ(log.entries, (std::vector<LoggedEvent>{link, fifo, link, fifo}));
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(fs::is_symlink(Data("1_link.med")));
  EXPECT_TRUE(fs::is_fifo(Data("2_fifo.med")));
  EXPECT_TRUE(fs::is_directory(Data("3_folder.med")));
  EXPECT_EQ(Read(dir.path() + "/secret"), "N 009 00 secret\r\n");
  EXPECT_EQ(exports, 2);
}

}  // namespace
}  // namespace tollaven
