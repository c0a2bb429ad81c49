// The whole pass on real capture files in a temporary folder and a real SQLite staging
// database.

#include "pass/pass.h"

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
#include "export/staging_state.h"
#include "ingest/capture_pass.h"
#include "ingest/capture_pass_test_support.h"
#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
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

// What an observer of the pass sees at the end of a phase.
struct PhaseSeen {
  PassPhase phase;
  int64_t rows;  // in the staging table, through the pass's open connection
  std::vector<std::string> data_files;
  bool operator==(const PhaseSeen&) const = default;
};

// The whole pass: it opens the connection itself and closes it again, whatever happened.
class TimerPassTest : public CapturePassTest {
 protected:
  // Records the phases as they end.
  class Phases : public PassObserver {
   public:
    explicit Phases(TimerPassTest& test) : test_(test) {}
    void PhaseEnded(PassPhase phase, DatabaseConnection& database) override {
      auto count = database.Prepare("SELECT COUNT(*) FROM cdr", "count");
      seen.push_back({phase, count->Step() ? count->ColumnInt(0) : -1, test_.DataFiles()});
    }
    std::vector<PhaseSeen> seen;

   private:
    TimerPassTest& test_;
  };

  TimerPassTest() { exports.data_folder = Data(""); }
  // The facilities a pass takes from the program's, with `files` as the file system.
  Env PassEnv(FileSystem& files) {
    Env env;
    env.file_system = &files;
    env.clock = &clock;
    env.guid = &guid;
    env.random = &random;
    return env;
  }
  PassReport Run() {
    const PassReport counts = RunTimerPass(settings, exports, PassEnv(file_system), engine,
                                           database, kProcedure, &phases);
    EXPECT_FALSE(database.IsOpen());
    return counts;
  }

  ExportSettings exports{"", "dd/mm", ""};
  FakeClock clock{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  FakeGuidGenerator guid;
  FakeRandom random{{0.1f, 0.5f, 0.9f}};
  Phases phases{*this};
};

TEST_F(TimerPassTest, StagesThenExportsWhatItStagedAndCountsBoth) {
  Write(Data("7_a.med"), CrLf({kN1, kN1b, kN1c, kN2, kS6, kS6b}));
  const PassReport counts = Run();
  EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
  EXPECT_EQ(counts.captured.files_read, 1);
  EXPECT_EQ(counts.captured.records_staged, 3);
  EXPECT_EQ(counts.exported.lines_exported, 2);
  EXPECT_EQ(counts.exported.files_written, 1);
  EXPECT_EQ(counts.exported.rows_deleted, 2);
  EXPECT_TRUE(counts.export_ran);
  // The "S" record waits, staged, for the rest of its call.
  EXPECT_EQ(counts.rows_left, 1);
  EXPECT_EQ(counts.groups_waiting, 1);
  EXPECT_EQ(counts.rows_counted, 1);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].line1, kS6);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"7_20130214101500.dat"});
  EXPECT_EQ(Read(Data("7_20130214101500.dat")).size(), 2u * 177);
  // The ingestion ends once the capture file is gone, the export once its file is named.
  EXPECT_EQ(phases.seen, (std::vector<PhaseSeen>{
                             {PassPhase::kIngestion, 3, {}},
                             {PassPhase::kExport, 1, {"7_20130214101500.dat"}},
                         }));
}

// The gauges a pass reports are those of the walk of every row, pass after pass, over a
// backlog of calls that wait: calls completed in a later pass, a call closed by a record of its
// own, the same records staged again, calls set aside when they waited too long from trunks
// that received nothing, and a trunk emptied and staged again.
TEST_F(TimerPassTest, ReportsTheStagingTableAsTheWalkOfEveryRowSaysPassAfterPass) {
  const std::map<char, std::string> records = {
      {'N', "N 001 00 DN2011  T{t} 14/02 09:05 00:01:30 0123456789"},
      {'S', "S 006 00 DN2011  T{t} 14/02 11:00 00:02:00 0123456789"},
      {'X', "X 006 00 DN2012  T{t} 14/02 11:02 00:03:00"},
      {'E', "E 006 00 DN2013  T{t} 14/02 11:05 00:01:00"},
      {'A', "A 003 00 DN2011  T{t} 14/02 09:20 4711"},
  };
  // A capture file's records: each letter on the trunk that precedes its letters.
  const auto file = [&](const std::vector<std::pair<int, std::string>>& calls) {
    std::vector<std::string> lines;
    for (const auto& [trunk, letters] : calls) {
      std::string t = std::to_string(100000 + trunk).substr(0, 6);
      for (const char letter : letters) {
        std::string line = records.at(letter);
        line.replace(line.find("{t}"), 3, t);
        lines.push_back(line);
      }
    }
    return CrLf(lines);
  };
  std::vector<std::pair<int, std::string>> backlog;
  for (int trunk = 0; trunk < 30; ++trunk) backlog.push_back({trunk, "SX"});
  backlog.push_back({90, "SXE"});
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> calls;
    int64_t hours_later;
    int64_t groups_waiting;
  } passes[] = {
      {"a backlog of waiting calls", backlog, 0, 30},
      {"calls completed or closed", {{0, "E"}, {1, "N"}, {91, "S"}, {92, "A"}}, 0, 29},
      {"calls completed and begun", {{2, "XE"}, {93, "SX"}}, 0, 29},
      {"the same records again", {{2, "XE"}, {93, "SX"}}, 0, 29},
      {"calls set aside after WaitHours", {}, 2, 0},
      {"an emptied trunk staged again", {{5, "SX"}, {91, "S"}}, 0, 2},
  };
  exports.wait_hours = 1;
  int64_t now_ms = 1360836900000;
  int n = 0;
  for (const auto& pass : passes) {
    now_ms += pass.hours_later * 3600 * 1000 + 60 * 1000;
    clock.SetUnixTimeMs(now_ms);
    clock.Set(LocalDateTime{2013, 2, 14, 10, 16 + n, 0});
    if (!pass.calls.empty()) Write(Data("7_" + std::to_string(++n) + ".med"), file(pass.calls));
    const PassReport counts = Run();
    log.entries.clear();
    SqliteConnection reader(dir.path());
    reader.OpenReadOnly(settings.connection_string);
    const StagingState walk = ReadStagingState(reader);
    reader.Close();
    EXPECT_EQ(counts.rows_left, walk.rows()) << pass.name;
    EXPECT_EQ(counts.groups_waiting, walk.groups_waiting()) << pass.name;
    EXPECT_EQ(counts.groups_waiting, pass.groups_waiting) << pass.name;
  }
}

// The pass ends at the error, reported once: no export runs, so nothing staged goes out, and the
// connection is closed.
struct EndedCase {
  const char* name;
  const char* connection_string;  // nullptr: the fixture's
  const char* file;               // written with one "N" record
  std::string reported;           // "{dir}" stands for the temporary folder
  size_t rows_after;
};
void PrintTo(const EndedCase& c, std::ostream* os) { *os << c.name; }

class PassEndedTest : public TimerPassTest, public testing::WithParamInterface<EndedCase> {};

TEST_P(PassEndedTest, EndsBeforeTheExportAndClosesTheConnection) {
  const EndedCase& c = GetParam();
  if (c.connection_string != nullptr) settings.connection_string = c.connection_string;
  Write(Data("5_a.med"), CrLf({kL4}));
  Write(Data(c.file), CrLf({kN2}));
  const PassReport counts = Run();
  std::string reported = c.reported;
  if (const size_t at = reported.find("{dir}"); at != std::string::npos) {
    reported.replace(at, 5, dir.path());
  }
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError(reported)});
  EXPECT_FALSE(counts.export_ran);
  EXPECT_EQ(counts.rows_counted, -1);
  EXPECT_EQ(counts.rows_left, -1);
  EXPECT_EQ(counts.exported.lines_exported, 0);
  EXPECT_EQ(Rows().size(), c.rows_after);
  EXPECT_EQ(DataFiles().size(), 2u - c.rows_after);  // the .med files not staged, no .dat
  EXPECT_FALSE(fs::exists(dir.path() + "/elsewhere.dat"));
  EXPECT_TRUE(phases.seen.empty());  // no phase was completed
}

INSTANTIATE_TEST_SUITE_P(Errors, PassEndedTest,
                         testing::Values(EndedCase{
                             "MissingDatabase", "Database=elsewhere.dat", "7_a.med",
                             "database file not found: {dir}/elsewhere.dat", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// The export files an earlier pass left to be named get their names first, so that a failing
// ingestion does not hold them up.
TEST_F(TimerPassTest, NamesTheExportFilesLeftByAnEarlierPassEvenWhenTheIngestionFails) {
  Write(Data("7_20130213090000.tmp"), std::string(175, 'x') + "\r\n");
  testing_support::ExecuteSql(DbPath(),
                              "INSERT INTO ledger (kind,name,hash) VALUES "
                              "('export','7_20130213090000.tmp','')");
  Write(Data("7_b.med"), CrLf({kN2}));
  settings.record_pattern = "^(N";
  const PassReport counts = Run();
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{PassError(
                             "regular expression: missing closing parenthesis at offset 3")});
  EXPECT_EQ(counts.exported.files_written, 1);
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"7_20130213090000.dat", "7_b.med"}));
}

// What an earlier pass left is settled once a pass, at its start: an export file that cannot be
// settled is reported once, and stays for the next pass, while the export goes on.
TEST_F(TimerPassTest, SettlesWhatAnEarlierPassLeftOnceAPass) {
  Write(Data("7_20130213090000.tmp"), "cut short\r\n");
  Write(Data("7_b.med"), CrLf({kN2}));
  RecordingFileSystem files(file_system);
  files.before = [&](const std::string& entry) {
    if (entry == "remove " + Data("7_20130213090000.tmp")) throw Error("Permission denied");
  };
  const PassReport counts =
      RunTimerPass(settings, exports, PassEnv(files), engine, database, kProcedure);
  EXPECT_EQ(
      log.entries,
      (std::vector<LoggedEvent>{{1, 109,
                                 "Permission denied; 7_20130213090000.tmp is settled again by the "
                                 "next pass\r\nProcedure: ProcessRecords"}}));
  EXPECT_EQ(counts.exported.lines_exported, 1);
  EXPECT_EQ(DataFiles(),
            (std::vector<std::string>{"7_20130213090000.tmp", "7_20130214101500.dat"}));
}

// What an earlier pass cut short left is settled by the next one, which says what became of
// each file: the export file committed is named, one not committed removed (its rows are still
// staged), and a capture file left claimed is staged.
TEST_F(TimerPassTest, SaysWhatItSettledOfWhatAnEarlierPassLeft) {
  Write(Data("7_20130213090000.tmp"), std::string(175, 'x') + "\r\n");
  testing_support::ExecuteSql(DbPath(),
                              "INSERT INTO ledger (kind,name,hash) VALUES "
                              "('export','7_20130213090000.tmp','')");
  Write(Data("8_20130213090000.tmp"), "cut short\r\n");
  Write(Data("7_b.med.staging"), CrLf({kN2}));
  Write(Data("7_c.med"), CrLf({kN2}));
  const PassReport pass = Run();
  EXPECT_TRUE(pass.errors.empty()) << pass.errors.FirstEntryText();
  EXPECT_EQ(pass.settled,
            (std::vector<std::string>{
                "7_20130213090000.tmp named 7_20130213090000.dat (its rows were deleted)",
                "8_20130213090000.tmp removed (its rows are still staged)",
                "7_b.med.staging: 1 record staged, then the file deleted"}));
  EXPECT_EQ(pass.exported.lines_exported, 2);
  // A pass with nothing left to settle says nothing.
  EXPECT_TRUE(Run().settled.empty());
}

// ---- One capture file that cannot be taken holds up no other ----------------------------

// A connection that passes everything on to another but tells a lower length limit, so that a
// record too long for the database need not be a gigabyte.
class LimitedDatabase : public DatabaseConnection {
 public:
  LimitedDatabase(DatabaseConnection& database, int64_t longest)
      : database_(database), longest_(longest) {}
  void Open(const std::string& cs) override { database_.Open(cs); }
  void OpenReadOnly(const std::string& cs) override { database_.OpenReadOnly(cs); }
  bool IsOpen() const override { return database_.IsOpen(); }
  void Close() override { database_.Close(); }
  std::string DatabasePath() const override { return database_.DatabasePath(); }
  int64_t LongestValue() const override { return longest_; }
  void Execute(const std::string& sql, std::string_view kind) override {
    database_.Execute(sql, kind);
  }
  std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) override {
    return database_.Prepare(sql, kind);
  }

 private:
  DatabaseConnection& database_;
  int64_t longest_;
};

// The file system of the pass, which can have a writer append to one capture file just after
// the pass read it, against the rule that a file is complete once it has its name.
class AppendingFileSystem : public PosixFileSystem {
 public:
  std::string ReadPlacedFile(const std::string& path, int64_t max_size) override {
    std::string content = PosixFileSystem::ReadPlacedFile(path, max_size);
    if (!grows.empty() && path.find(grows) != std::string::npos) {
      std::ofstream(path, std::ios::binary | std::ios::app) << appended;
      grows.clear();
    }
    return content;
  }
  std::string grows;  // a part of the path of the file that grows
  std::string appended;
};

// An "N" record, one call of one line, told apart by its number.
std::string Call(int number) {
  return "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " + std::to_string(5550000 + number);
}

class BlockerTest : public TimerPassTest {
 protected:
  BlockerTest() {
    settings.reject_folder = Data("rejected/");
    exports.reject_folder = Data("rejected/");
  }
  PassReport RunOn(FileSystem& pass_files, DatabaseConnection& db) {
    return RunTimerPass(settings, exports, PassEnv(pass_files), engine, db, kProcedure);
  }
  // How often each call is in the export files.
  std::map<int, int> Exported() const {
    std::map<int, int> calls;
    for (const std::string& name : DataFiles()) {
      if (!name.ends_with(".dat")) continue;
      std::istringstream lines(Read(Data(name)));
      std::string line;
      while (std::getline(lines, line)) {
        ++calls[std::stoi(line.substr(106, 25)) - 5550000];
      }
    }
    return calls;
  }
  static std::map<int, int> Once(std::initializer_list<int> numbers) {
    std::map<int, int> calls;
    for (const int number : numbers) calls[number] = 1;
    return calls;
  }

  LimitedDatabase limited{database, 1000};

 public:
  // For the cases of the table: a blocker's cause is made and removed through these.
  std::string At(const std::string& name) const { return Data(name); }
  void Put(const std::string& name, const std::string& content) const {
    Write(Data(name), content);
  }
  CaptureSettings& capture() { return settings; }
  AppendingFileSystem files;
  int lock_fd = -1;
};

struct Blocker {
  const char* name;
  const char* file;  // the blocker, of site 5, with calls 1 and 2
  // Makes the cause; false when it cannot be made here.
  std::function<bool(BlockerTest&)> make;
  // Removes it; nullptr for a file that no pass can take, which is set aside whole.
  std::function<void(BlockerTest&)> mend;
  int event;             // the blocker's event: 109 left where it is, 111 set aside whole
  const char* reported;  // part of its text, besides the file's name
  bool staged = false;   // its calls are staged and exported all the same (what it had when read)
};
void PrintTo(const Blocker& c, std::ostream* os) { *os << c.name; }

class BlockerTableTest : public BlockerTest, public testing::WithParamInterface<Blocker> {};

// The blocker stands beside a good file of its own site and one of another site: both are
// exported in the same pass, the blocker's event names it, and once its cause is gone the next
// pass exports its calls, each call once. A file that no pass can take is kept whole.
TEST_P(BlockerTableTest, HoldsUpNoOtherFileAndIsTakenOnceItsCauseIsGone) {
  const Blocker& blocker = GetParam();
  const std::string content = CrLf({Call(1), Call(2)});
  Write(Data(blocker.file), content);
  Write(Data("5_good.med"), CrLf({Call(3)}));
  Write(Data("6_other.med"), CrLf({Call(4), Call(5)}));
  if (!blocker.make(*this)) GTEST_SKIP() << "the cause cannot be made here";
  const std::string written = Read(Data(blocker.file));

  const PassReport counts = RunOn(files, limited);
  EXPECT_TRUE(counts.export_ran);
  EXPECT_EQ(Exported(), blocker.staged ? Once({1, 2, 3, 4, 5}) : Once({3, 4, 5}));
  ASSERT_EQ(log.entries.size(), 1u) << (log.entries.empty() ? "" : log.entries[1].text);
  EXPECT_EQ(log.entries[0].id, blocker.event) << log.entries[0].text;
  EXPECT_NE(log.entries[0].text.find(blocker.file), std::string::npos) << log.entries[0].text;
  EXPECT_NE(log.entries[0].text.find(blocker.reported), std::string::npos) << log.entries[0].text;
  EXPECT_TRUE(Rows().empty());

  clock.Set(LocalDateTime{2013, 2, 14, 10, 16, 0});
  if (blocker.mend) {
    blocker.mend(*this);
    RunOn(files, limited);
    EXPECT_EQ(Exported(), Once({1, 2, 3, 4, 5}));
    EXPECT_EQ(log.entries.size(), 1u) << log.entries.back().text;
  } else {
    EXPECT_EQ(Read(Data("rejected/") + blocker.file).substr(0, written.size()), written);
    RunOn(files, limited);
    EXPECT_EQ(Exported(), blocker.staged ? Once({1, 2, 3, 4, 5}) : Once({3, 4, 5}));
    EXPECT_EQ(log.entries.size(), 1u) << log.entries.back().text;
  }
  EXPECT_TRUE(Rows().empty());
  for (const std::string& name : DataFiles()) EXPECT_TRUE(name.ends_with(".dat")) << name;
  if (fs::exists(Data("rejected"))) {
    for (const auto& entry : fs::directory_iterator(Data("rejected"))) {
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
  }
}

const std::string kLongName = "5_" + std::string(246, 'a') + ".med";  // 252 bytes

INSTANTIATE_TEST_SUITE_P(
    Blockers, BlockerTableTest,
    testing::Values(
        Blocker{"SitePartWithALetter", "1x_a.med", [](BlockerTest&) { return true; }, nullptr, 111,
                "\"1x\", is not a site id"},
        Blocker{"SitePartWithADecimalPoint", "1.5_a.med", [](BlockerTest&) { return true; },
                nullptr, 111, "\"1.5\", is not a site id"},
        Blocker{"SitePartWithABlank", "1 _a.med", [](BlockerTest&) { return true; }, nullptr, 111,
                "\"1 \", is not a site id"},
        Blocker{"SitePartInHex", "0x1F_a.med", [](BlockerTest&) { return true; }, nullptr, 111,
                "\"0x1F\", is not a site id"},
        Blocker{"SitePartBeyond32Bits", "99999999999_a.med", [](BlockerTest&) { return true; },
                nullptr, 111, "\"99999999999\", is not a site id"},
        Blocker{"NameTooLongToClaim", kLongName.c_str(), [](BlockerTest&) { return true; }, nullptr,
                111, "is too long to be claimed"},
        Blocker{
            "RecordTooLongForTheDatabase", "5_long.med",
            [](BlockerTest& test) {
              // With text the pattern does not match, whose reject file goes with it.
              test.Put("5_long.med", CrLf({Call(1), "noise", Call(2) + std::string(600, '\xE9')}));
              return true;
            },
            nullptr, 111, "longer than the 1000 bytes the database takes in a row"},
        Blocker{"GrewAfterItWasRead", "5_grows.med",
                [](BlockerTest& test) {
                  test.files.grows = "5_grows.med";
                  test.files.appended = CrLf({Call(6)});
                  return true;
                },
                nullptr, 111, "bytes 111 to 165 (55 bytes) were not", true},
        Blocker{"LargerThanAPassReads", "5_big.med",
                [](BlockerTest& test) {
                  test.Put("5_big.med", CrLf({Call(1), Call(2) + std::string(200, ' ')}));
                  test.capture().max_file_size = 200;
                  return true;
                },
                [](BlockerTest& test) { test.capture().max_file_size = INT64_MAX; }, 109,
                "more than the 200 bytes a pass reads from one file"},
        Blocker{"FolderAtItsClaimedName", "5_a.med",
                [](BlockerTest& test) {
                  fs::create_directories(test.At("5_a.med.staging"));
                  return true;
                },
                [](BlockerTest& test) { fs::remove(test.At("5_a.med.staging")); }, 109,
                "File exists; it is left where it is and tried again at the next pass"},
        Blocker{"LockedByAnotherProcess", "5_locked.med",
                [](BlockerTest& test) {
                  test.lock_fd = ::open(test.At("5_locked.med").c_str(), O_RDONLY);
                  return test.lock_fd >= 0 && ::flock(test.lock_fd, LOCK_EX | LOCK_NB) == 0;
                },
                [](BlockerTest& test) { ::close(test.lock_fd); }, 109, "in use by another process"},
        Blocker{"NotReadable", "5_mode000.med",
                [](BlockerTest& test) {
                  ::chmod(test.At("5_mode000.med").c_str(), 0);
                  return ::geteuid() != 0;  // root reads it all the same
                },
                [](BlockerTest& test) { ::chmod(test.At("5_mode000.med").c_str(), 0600); }, 109,
                "Permission denied; it is left where it is and tried again"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tollaven
