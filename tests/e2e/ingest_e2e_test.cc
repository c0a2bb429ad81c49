// The built executable stages the capture files of its data folder in one "--debug" pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

using testing_support::Installation;

// The record pattern of the example settings, as an INI file carries it.
constexpr const char* kPatternLines =
    "RegExp1=^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n"
    "RegExp2=[ ]+\\d\\d \\d{5}.*)?(?:\r\n"
    "RegExp3=&\\d\\d:\\d\\d.*)?\r\n";

std::string Ini(const std::string& extra = "") {
  return std::string("[TollavenSvc]\r\nInterval=30\r\n") + kPatternLines + extra;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

const std::string kSiteA = CrLf({
    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789",
    "   00 00012 0000 000",
    "&00:05",
    "",
    "A 003 00 DN2011  T000123 14/02 09:20 4711",
    "N 003 00 DN2011  T000123 14/02 09:20 00:00:40 0221234567",
    "   00 00002 0000 000",
    "L 004 00 DN2013  DN2014  14/02 10:00 00:00:45",
    "n 010 00 DN2011  T000123 14/02 09:30 00:00:10 0221234567",
});
const std::string kSiteB = CrLf({
    "S 008 00 DN3001  T000203 14/02 13:00 00:01:00 5551234",
    "   00 00001 0000 000",
    "E 008 00 DN3003  T000203 14/02 13:06 00:00:10",
    "N 007 00 T000201 T000202 14/02 12:00 00:05:00 O'Neill",
});

const char* kRowsQuery =
    "SELECT siteid, prefix, trunk, line1, line2, line3 FROM cdr ORDER BY rowid";
// The pass exports every record it staged but the one of a letter that takes no part in
// grouping (the pattern ignores case, the grouping does not): that row stays, as staged.
const std::string kStagedRows =
    "7|n|000123|n 010 00 DN2011  T000123 14/02 09:30 00:00:10 0221234567||\n";

// Every record as staged, in insertion order: "012_..." comes before "7_..." in byte order, so
// site 12 is staged first.
const std::string kAllStagedRows =
    "12|S|000203|S 008 00 DN3001  T000203 14/02 13:00 00:01:00 5551234|00 00001 0000 000|\n"
    "12|E|000203|E 008 00 DN3003  T000203 14/02 13:06 00:00:10||\n"
    "12|N|000201|N 007 00 T000201 T000202 14/02 12:00 00:05:00 O'Neill||\n"
    "7|N|000123|N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789|00 00012 0000 000|&00:05\n"
    "7|A|000123|A 003 00 DN2011  T000123 14/02 09:20 4711||\n"
    "7|N|000123|N 003 00 DN2011  T000123 14/02 09:20 00:00:40 0221234567|00 00002 0000 000|\n"
    "7|L||L 004 00 DN2013  DN2014  14/02 10:00 00:00:45||\n" +
    kStagedRows;

class IngestE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("data/012_20131204.med", kSiteB);
    inst.WriteFile("data/7_20131204_a.med", kSiteA);
    inst.WriteFile("data/7_notes.txt", "left alone");
  }
  // The sqlite3 command's view of the staged rows.
  std::string StagedRows() const {
    inst.WriteFile(".query.sql", std::string(kRowsQuery) + ";\n");
    const std::string out = inst.Path(".rows.out");
    EXPECT_EQ(testing_support::Shell("sqlite3 '" + inst.Path("tollaven.dat") + "' < '" +
                                     inst.Path(".query.sql") + "' > '" + out + "'"),
              0);
    return inst.ReadFile(".rows.out");
  }
  std::string StartUpEntry() const {
    return "Service attempted to start with the following settings:\r\nVersion:1.4.0\r\n"
           "INI File: " +
           inst.Path("tollavensvc.ini") +
           "\r\nConnection String: Driver=SQLite3 ODBC Driver;Database=" +
           inst.Path("tollaven.dat") +
           ";LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
  }
  // The lines of the export files of a site, all files together.
  size_t ExportedLines(const std::string& site) const {
    size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inst.Path("data"))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(site + "_2", 0) == 0 && name.ends_with(".dat")) {
        const std::string content = inst.ReadFile("data/" + name);
        lines += static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
      }
    }
    return lines;
  }
  Installation inst;
};

TEST_F(IngestE2ETest, DebugPassStagesTheCaptureFilesAndDeletesThem) {
  inst.WriteFile("tollavensvc.ini", Ini());
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(inst.Events(), (std::vector<LoggedEvent>{LoggedEvent{0, 110, StartUpEntry()}}));
  EXPECT_EQ(StagedRows(), kStagedRows);
  EXPECT_EQ(ExportedLines("12"), 3u);  // S, E, N
  EXPECT_EQ(ExportedLines("7"), 3u);   // N, N, L: the A record writes no line
  EXPECT_FALSE(inst.Exists("data/012_20131204.med"));
  EXPECT_FALSE(inst.Exists("data/7_20131204_a.med"));
  EXPECT_EQ(inst.ReadFile("data/7_notes.txt"), "left alone");
  EXPECT_FALSE(inst.Exists("tollaven.dat-journal"));
}

TEST_F(IngestE2ETest, DebugPassMovesTheCaptureFilesToTheBackupFolder) {
  inst.WriteFile("tollavensvc.ini", Ini("BackupFolder=backup\r\n"));
  inst.WriteFile("data/backup/7_20131204_a.med", "an older copy");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(inst.Events().size(), 1u);
  EXPECT_EQ(StagedRows(), kStagedRows);
  EXPECT_EQ(inst.ReadFile("data/backup/012_20131204.med"), kSiteB);
  EXPECT_EQ(inst.ReadFile("data/backup/7_20131204_a.med"), kSiteA);
  EXPECT_FALSE(inst.Exists("data/012_20131204.med"));
  EXPECT_FALSE(inst.Exists("data/7_20131204_a.med"));
}

TEST_F(IngestE2ETest, AFailedPassIsReportedAndLeavesTheFileForTheNextPass) {
  // A database without the staging table is no one file's failure: the pass ends before the
  // export, and every file stays.
  inst.WriteFile("tollavensvc.ini", Ini());
  ASSERT_EQ(testing_support::Shell("sqlite3 '" + inst.Path("tollaven.dat") + "' 'DROP TABLE cdr'"),
            0);
  auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(inst.Events(),
            (std::vector<LoggedEvent>{
                LoggedEvent{0, 110, StartUpEntry()},
                LoggedEvent{1, 109,
                            "insert: no such table: cdr\r\nProcedure: tmrServiceProcess_Timer"}}));
  EXPECT_TRUE(inst.Exists("data/012_20131204.med"));
  EXPECT_TRUE(inst.Exists("data/7_20131204_a.med"));

  // A database that is not there is named in the report; nothing is created in its place.
  inst.WriteFile("tollavensvc.ini", Ini("ConnectionString=Database=gone.dat\r\n"));
  r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(inst.Events().back(), (LoggedEvent{1, 109,
                                               "database file not found: " + inst.Path("gone.dat") +
                                                   "\r\nProcedure: tmrServiceProcess_Timer"}));
  EXPECT_FALSE(inst.Exists("gone.dat"));
}

// Under a memory limit (RLIMIT_AS here; a cgroup's memory.max, as systemd's MemoryMax= sets it,
// counts the same way) a capture file larger than an eighth of the limit is refused unread,
// named with its size, while the other files of the pass are staged and exported; the bound
// does not come from the machine's memory alone.
TEST_F(IngestE2ETest, ACaptureFileTooLargeForTheMemoryLimitIsRefusedAndHoldsUpNoOther) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#endif
  inst.WriteFile("tollavensvc.ini", Ini());
  const std::string line = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n";
  std::string big;
  big.reserve(130 << 20);
  while (big.size() < (130u << 20)) big += line;
  inst.WriteFile("data/5_big.med", big);
  const int status = testing_support::Shell("cd '" + inst.folder() + "' && TOLLAVEN_EVENT_LOG='" +
                                            inst.event_log() +
                                            "' prlimit --as=1073741824 ./tollavensvc --debug "
                                            ">/dev/null 2>&1");
  EXPECT_EQ(status, 1);  // the pass reported an error
  const std::vector<LoggedEvent> events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            (LoggedEvent{1, 109,
                         inst.Path("data/5_big.med") + " is " + std::to_string(big.size()) +
                             " bytes long, more than the 134217728 bytes a pass reads from one "
                             "file; it is not read\r\nProcedure: tmrServiceProcess_Timer"}));
  EXPECT_TRUE(inst.Exists("data/5_big.med"));
  EXPECT_FALSE(inst.Exists("data/7_20131204_a.med"));
  EXPECT_FALSE(inst.Exists("data/012_20131204.med"));
  EXPECT_GT(ExportedLines("7"), 0u);
  EXPECT_GT(ExportedLines("12"), 0u);
}

}  // namespace
}  // namespace tollaven
