// Real faults around the built executable: full file systems, a staging database that is
// locked, read-only, missing or without its table, capture files that vanish, cannot be read or
// are held by their writer, and a backup folder removed under the running service. Each case
// checks what the user sees in the event log and that no call is lost or exported twice.

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Installation;

constexpr size_t kNumberAt = 106;
constexpr size_t kNumberLength = 10;
constexpr const char* kTick = "250";  // milliseconds from pass to pass in service mode

// Calls numbered first to first + count - 1, one three-line record each.
std::string Calls(int first, int count) {
  std::string capture;
  for (int i = first; i < first + count; ++i) {
    capture += "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " + testing_support::CallNumber(i) +
               "\r\n   00 00012 0000 000\r\n&00:05\r\n";
  }
  return capture;
}

// The example settings with another backup folder and lock timeout.
std::string Ini(const std::string& backup_folder, int timeout_ms = 3000) {
  std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  ini.replace(ini.find("BackupFolder=backup"), 19, "BackupFolder=" + backup_folder);
  ini.replace(ini.find("Timeout=3000"), 12, "Timeout=" + std::to_string(timeout_ms));
  return ini;
}

bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A small tmpfs mounted on a folder for the test, filled up on demand.
class Tmpfs {
 public:
  explicit Tmpfs(std::string path) : path_(std::move(path)) {
    fs::create_directories(path_);
    mounted_ = ::geteuid() == 0 &&
               ::mount("tollaven-test", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a file until no space is left.
  void Fill() const {
    std::FILE* out = std::fopen(Filler().c_str(), "wb");
    const std::string block(4096, 'x');
    while (out != nullptr && std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
    }
    if (out != nullptr) std::fclose(out);
  }
  void Free() const { fs::remove(Filler()); }

 private:
  std::string Filler() const { return path_ + "/.filler"; }
  std::string path_;
  bool mounted_ = false;
};

class FaultsE2ETest : public testing::Test {
 protected:
  explicit FaultsE2ETest(const std::string& executable = TOLLAVEN_SVC_PATH) : inst(executable) {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", Ini(""));
    fs::create_directories(inst.Path("data"));
  }

  // How often each number was exported, over every ".dat" file of the data folder.
  std::map<std::string, int> Exported() const {
    std::map<std::string, int> numbers;
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      if (entry.path().extension() != ".dat") continue;
      const std::string content = inst.ReadFile("data/" + entry.path().filename().string());
      for (size_t at = 0; at + kNumberAt + kNumberLength <= content.size(); at += 177) {
        ++numbers[content.substr(at + kNumberAt, kNumberLength)];
      }
    }
    return numbers;
  }
  static std::map<std::string, int> Once(int first, int count) {
    std::map<std::string, int> numbers;
    for (int i = first; i < first + count; ++i) numbers[testing_support::CallNumber(i)] = 1;
    return numbers;
  }
  bool HasCaptureFiles() const {
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      if (entry.path().extension() == ".med") return true;
    }
    return false;
  }
  int64_t StagedRows() const {
    return static_cast<int64_t>(testing_support::ReadStagedRows(inst.Path("tollaven.dat")).size());
  }
  // The entries of event 109 that name the procedure, and whether one holds the text.
  int Errors(const std::string& procedure) const {
    int count = 0;
    for (const LoggedEvent& e : inst.Events()) {
      if (e.id == 109 && e.text.ends_with("\r\nProcedure: " + procedure)) ++count;
    }
    return count;
  }
  bool Reported(const std::string& description, const std::string& procedure) const {
    for (const LoggedEvent& e : inst.Events()) {
      if (e.id == 109 && e.type == 1 &&
          e.text.find(description) != std::string::npos &&
          e.text.ends_with("\r\nProcedure: " + procedure)) {
        return true;
      }
    }
    return false;
  }
  std::string ErrorTexts() const {
    std::string texts;
    for (const LoggedEvent& e : inst.Events()) {
      if (e.id == 109) texts += e.text + "\n";
    }
    return texts;
  }
  int AllErrors() const {
    int count = 0;
    for (const LoggedEvent& e : inst.Events()) count += e.id == 109 ? 1 : 0;
    return count;
  }
  // One debug pass; it ends with 1 exactly when it reported an error.
  void Pass() const {
    // Passes a second apart never name two export files alike.
    std::this_thread::sleep_for(1s);
    const int errors_before = AllErrors();
    const auto r = inst.Run({"--debug"});
    EXPECT_EQ(r.exit_status, AllErrors() > errors_before ? 1 : 0) << r.err;
  }

  Installation inst;
};

// ---- A full file system -------------------------------------------------------------------

enum class FullFolder { kBackup, kData };

class FullFileSystemTest : public FaultsE2ETest,
                           public testing::WithParamInterface<FullFolder> {};

// The backup folder on a file system of its own that is full: the capture file cannot be
// moved. Its records must not be staged while it stays, or every pass would stage them again.
// The data folder itself full: capture files are read and moved within it, the export file
// cannot be written. Either way the calls go out once when space is back.
TEST_P(FullFileSystemTest, NothingIsLostOrDoubledOnceSpaceIsBack) {
  const bool backup = GetParam() == FullFolder::kBackup;
  Tmpfs tmpfs(inst.Path(backup ? "backupfs" : "data"));
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  inst.WriteFile("tollavensvc.ini", Ini(backup ? inst.Path("backupfs") : "backup"));
  fs::create_directories(inst.Path("data/backup"));
  inst.WriteFile("data/3_a.med", Calls(0, 400));
  inst.WriteFile("data/3_b.med", Calls(400, 400));
  tmpfs.Fill();

  Pass();
  Pass();
  if (backup) {
    EXPECT_TRUE(Reported("3_a.med.partial: No space left on device", "tmrServiceProcess_Timer"))
        << ErrorTexts();
    EXPECT_TRUE(inst.Exists("data/3_a.med"));
    EXPECT_EQ(StagedRows(), 0) << "records of a file that stays are not staged";
  } else {
    EXPECT_TRUE(Reported("could not be written: No space left on device", "ProcessRecords"))
        << ErrorTexts();
    EXPECT_FALSE(HasCaptureFiles());
    EXPECT_EQ(StagedRows(), 800);
  }
  EXPECT_TRUE(Exported().empty());

  tmpfs.Free();
  Pass();
  EXPECT_FALSE(HasCaptureFiles());
  EXPECT_EQ(StagedRows(), 0);
  EXPECT_EQ(Exported(), Once(0, 800));
  const std::string backup_folder = backup ? "backupfs/" : "data/backup/";
  EXPECT_EQ(inst.ReadFile(backup_folder + "3_b.med"), Calls(400, 400));
}

INSTANTIATE_TEST_SUITE_P(Folders, FullFileSystemTest,
                         testing::Values(FullFolder::kBackup, FullFolder::kData),
                         [](const auto& test) {
                           return test.param == FullFolder::kBackup ? "Backup" : "Data";
                         });

// ---- Capture files that cannot be taken ---------------------------------------------------

// The writer takes a file away after the pass listed the folder and before it opens the file.
TEST_F(FaultsE2ETest, ACaptureFileThatVanishesAfterTheListingIsTriedAgain) {
  inst.WriteFile("data/3_a.med", Calls(0, 20000));  // long enough to see the pass at work
  inst.WriteFile("data/3_b.med", Calls(20000, 10));
  const pid_t pid = inst.Start({"--debug"});
  // The first insert opens the journal: by then the folder was listed.
  ASSERT_TRUE(Eventually([&] { return inst.Exists("tollaven.dat-journal"); }, 20s));
  fs::rename(inst.Path("data/3_b.med"), inst.Path("3_b.med"));
  EXPECT_EQ(Installation::Wait(pid, 60s), 1);  // the pass reported an error
  EXPECT_TRUE(Reported("could not rename " + inst.Path("data/3_b.med") +
                           " to 3_b.med.staging: No such file or directory",
                       "tmrServiceProcess_Timer"))
      << ErrorTexts();

  // The writer puts it back; nothing of either file is lost or doubled.
  fs::rename(inst.Path("3_b.med"), inst.Path("data/3_b.med"));
  Pass();
  EXPECT_EQ(Exported(), Once(0, 20010));
  EXPECT_FALSE(HasCaptureFiles());
}

TEST_F(FaultsE2ETest, AnUnreadableCaptureFileWaitsUntilItCanBeRead) {
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  fs::permissions(inst.Path("data/3_a.med"), fs::perms::none);
  if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
  Pass();
  EXPECT_TRUE(Reported("could not open " + inst.Path("data/3_a.med.staging") +
                           ": Permission denied",
                       "tmrServiceProcess_Timer"))
      << ErrorTexts();
  EXPECT_TRUE(inst.Exists("data/3_a.med"));

  fs::permissions(inst.Path("data/3_a.med"), fs::perms::owner_read | fs::perms::others_read);
  Pass();
  EXPECT_EQ(Exported(), Once(0, 10));
  EXPECT_FALSE(HasCaptureFiles());
}

enum class WriterLock { kFlock, kFcntl };

class HeldCaptureFileTest : public FaultsE2ETest,
                            public testing::WithParamInterface<WriterLock> {};

// The capture process still writes the file and holds a lock on it.
TEST_P(HeldCaptureFileTest, WaitsUntilItsWriterLetsGo) {
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  const int fd = ::open(inst.Path("data/3_a.med").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  if (GetParam() == WriterLock::kFlock) {
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  } else {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  }
  Pass();
  EXPECT_TRUE(Reported("file is in use by another process: " + inst.Path("data/3_a.med"),
                       "tmrServiceProcess_Timer"))
      << ErrorTexts();
  EXPECT_EQ(StagedRows(), 0);

  ::close(fd);  // lets go of either lock
  Pass();
  EXPECT_EQ(Exported(), Once(0, 10));
  EXPECT_FALSE(HasCaptureFiles());
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldCaptureFileTest,
                         testing::Values(WriterLock::kFlock, WriterLock::kFcntl),
                         [](const auto& test) {
                           return test.param == WriterLock::kFlock ? "Flock" : "Fcntl";
                         });

// ---- The service at work ------------------------------------------------------------------

// The service in its service mode, ticking fast, on the tests' build of the executable.
class RunningServiceTest : public FaultsE2ETest {
 protected:
  RunningServiceTest() : FaultsE2ETest(testing_support::kTestTickExecutable) {
    inst.WriteFile("tollavensvc.ini", Ini("backup", 300));
  }
  ~RunningServiceTest() override {
    if (pid_ > 0) Installation::Wait(pid_, 0ms);  // kills it
  }
  void StartService() {
    pid_ = inst.Start({}, {{"TOLLAVEN_TEST_TICK_MS", kTick}, {"NOTIFY_SOCKET", ""}});
    ASSERT_TRUE(inst.WaitForEvents(1, 10s));  // the start-up entry
  }
  bool Running() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // SIGTERM ends the service cleanly.
  void StopService() {
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Installation::Wait(pid_, 20s), 0);
    pid_ = -1;
  }
  // Stages the calls of a capture file without exporting them: a trigger holds the deletion,
  // and the export files of that pass are removed.
  void StageOnly(const std::string& name, const std::string& calls) {
    inst.WriteFile("data/" + name, calls);
    testing_support::ExecuteSql(inst.Path("tollaven.dat"),
                                "CREATE TRIGGER hold BEFORE DELETE ON cdr "
                                "BEGIN SELECT RAISE(ABORT, 'held'); END;");
    // The held deletion is an error of the pass.
    ASSERT_EQ(inst.Run({"--debug"}, {}, 30s).exit_status, 1);
    testing_support::ExecuteSql(inst.Path("tollaven.dat"), "DROP TRIGGER hold");
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dat" || extension == ".tmp") fs::remove(entry.path());
    }
    fs::remove(inst.event_log());
  }
  // Waits until the calls were exported and a few more passes ran.
  bool ExportedEventually(const std::map<std::string, int>& numbers) {
    const bool done = Eventually([&] { return Exported().size() >= numbers.size(); });
    std::this_thread::sleep_for(1s);
    return done;
  }

  pid_t pid_ = -1;
};

// A connection to the staging database held by another program.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~OtherConnection() { sqlite3_close(db_); }
  bool Run(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Another program holds the database's write lock for longer than "Timeout", then reading
// and writing stop at the commit of its own transaction.
TEST_F(RunningServiceTest, AnotherWriterHoldingTheLockDelaysThePasses) {
  StartService();
  OtherConnection other(inst.Path("tollaven.dat"));
  ASSERT_TRUE(other.Run("BEGIN EXCLUSIVE"));
  inst.WriteFile("data/3_a.med", Calls(0, 50));
  ASSERT_TRUE(Eventually([&] { return Errors("tmrServiceProcess_Timer") >= 2; }));
  EXPECT_TRUE(Reported("database is locked", "tmrServiceProcess_Timer")) << ErrorTexts();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(inst.Exists("data/3_a.med"));

  ASSERT_TRUE(other.Run("COMMIT"));
  EXPECT_TRUE(ExportedEventually(Once(0, 50)));
  EXPECT_EQ(Exported(), Once(0, 50));
  StopService();
}

// A reporting tool in the middle of reading the table: the ingestion cannot commit, the export
// cannot delete. Neither may leave a call exported twice.
TEST_F(RunningServiceTest, AReaderHoldingTheTableDelaysThePassesAndDoublesNoCall) {
  // Rows staged before the reader came, and a capture file that arrives meanwhile.
  StageOnly("5_a.med", Calls(0, 50));
  ASSERT_EQ(StagedRows(), 50);
  OtherConnection reader(inst.Path("tollaven.dat"));
  ASSERT_TRUE(reader.Run("BEGIN; SELECT COUNT(*) FROM cdr;"));
  StartService();
  ASSERT_TRUE(Eventually([&] { return Errors("ProcessRecords") >= 2; }));
  EXPECT_TRUE(Reported("begin: database is locked", "ProcessRecords")) << ErrorTexts();
  EXPECT_TRUE(Exported().empty()) << "no file is named while its rows cannot be deleted";
  inst.WriteFile("data/3_a.med", Calls(100, 50));
  ASSERT_TRUE(Eventually([&] { return Reported("database is locked",
                                               "tmrServiceProcess_Timer"); }));
  EXPECT_TRUE(Running());

  ASSERT_TRUE(reader.Run("COMMIT"));
  std::map<std::string, int> expected = Once(0, 50);
  expected.merge(Once(100, 50));
  EXPECT_TRUE(ExportedEventually(expected));
  EXPECT_EQ(Exported(), expected);
  EXPECT_EQ(StagedRows(), 0);
  StopService();
}

enum class DatabaseFault { kReadOnly, kMissing, kWithoutTable };

class DatabaseFaultTest : public RunningServiceTest,
                          public testing::WithParamInterface<DatabaseFault> {};

TEST_P(DatabaseFaultTest, TheServiceReportsItKeepsRunningAndRecovers) {
  const std::string database = inst.Path("tollaven.dat");
  std::string description;
  std::function<void()> mend;
  switch (GetParam()) {
    case DatabaseFault::kReadOnly:
      if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
      fs::permissions(database, fs::perms::owner_read | fs::perms::group_read |
                                    fs::perms::others_read);
      description = "attempt to write a readonly database";
      mend = [&] { fs::permissions(database, fs::perms::owner_write, fs::perm_options::add); };
      break;
    case DatabaseFault::kMissing:
      fs::rename(database, database + ".away");
      description = "database file not found: " + database;
      mend = [&] { fs::rename(database + ".away", database); };
      break;
    case DatabaseFault::kWithoutTable:
      testing_support::ExecuteSql(database, "DROP TABLE cdr");
      description = "no such table: cdr";
      mend = [&] {
        testing_support::ExecuteSql(database, testing_support::ReadSourceFile("schema/tollaven.sql"));
      };
      break;
  }
  StartService();
  inst.WriteFile("data/3_a.med", Calls(0, 50));
  ASSERT_TRUE(Eventually([&] { return Errors("tmrServiceProcess_Timer") >= 2; }));
  EXPECT_TRUE(Reported(description, "tmrServiceProcess_Timer")) << ErrorTexts();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(inst.Exists("data/3_a.med"));

  mend();
  EXPECT_TRUE(ExportedEventually(Once(0, 50)));
  EXPECT_EQ(Exported(), Once(0, 50));
  EXPECT_FALSE(HasCaptureFiles());
  StopService();
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseFaultTest,
                         testing::Values(DatabaseFault::kReadOnly, DatabaseFault::kMissing,
                                         DatabaseFault::kWithoutTable),
                         [](const auto& test) {
                           switch (test.param) {
                             case DatabaseFault::kReadOnly: return "ReadOnly";
                             case DatabaseFault::kMissing: return "Missing";
                             default: return "WithoutTable";
                           }
                         });

// Rows staged while the database was writable, then it turns read-only: the export cannot
// delete them, so it must not name their files either, pass after pass.
TEST_F(RunningServiceTest, AReadOnlyDatabaseDoublesNoCallOfRowsStagedBefore) {
  StageOnly("3_a.med", Calls(0, 50));
  ASSERT_EQ(StagedRows(), 50);
  if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
  const std::string database = inst.Path("tollaven.dat");
  fs::permissions(database, fs::perms::owner_write, fs::perm_options::remove);
  StartService();
  ASSERT_TRUE(Eventually([&] { return Errors("ProcessRecords") >= 2; }));
  EXPECT_TRUE(Reported("attempt to write a readonly database", "ProcessRecords"))
      << ErrorTexts();
  EXPECT_TRUE(Exported().empty());

  fs::permissions(database, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(ExportedEventually(Once(0, 50)));
  EXPECT_EQ(Exported(), Once(0, 50));
  StopService();
}

// Someone removes the backup folder while the service runs: the next file that goes there
// makes it again.
TEST_F(RunningServiceTest, ARemovedBackupFolderIsMadeAgain) {
  StartService();
  inst.WriteFile("data/3_a.med", Calls(0, 20));
  ASSERT_TRUE(ExportedEventually(Once(0, 20)));
  fs::remove_all(inst.Path("data/backup"));
  inst.WriteFile("data/3_b.med", Calls(20, 20));
  std::map<std::string, int> expected = Once(0, 20);
  expected.merge(Once(20, 20));
  EXPECT_TRUE(ExportedEventually(expected));
  EXPECT_EQ(Exported(), expected);
  EXPECT_EQ(inst.ReadFile("data/backup/3_b.med"), Calls(20, 20));
  EXPECT_EQ(Errors("tmrServiceProcess_Timer") + Errors("ProcessRecords"), 0) << ErrorTexts();
  EXPECT_TRUE(Running());
  StopService();
}

// ---- Record patterns that cannot work -----------------------------------------------------

struct BadPattern {
  const char* name;
  const char* regexp1;
  std::string capture;
  const char* description;
};

class BadPatternTest : public RunningServiceTest, public testing::WithParamInterface<BadPattern> {
};

// The pass fails with a clear event in a bounded time, pass after pass, and the service still
// stops at once when asked.
TEST_P(BadPatternTest, FailsEveryPassQuicklyAndKeepsTheServiceResponsive) {
  inst.WriteFile("tollavensvc.ini",
                 std::string("[TollavenSvc]\r\nRegExp1=") + GetParam().regexp1 + "\r\n");
  inst.WriteFile("data/3_a.med", GetParam().capture);
  const auto start = std::chrono::steady_clock::now();
  StartService();
  ASSERT_TRUE(Eventually([&] { return Errors("tmrServiceProcess_Timer") >= 3; }, 30s))
      << ErrorTexts();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(Reported(GetParam().description, "tmrServiceProcess_Timer")) << ErrorTexts();
  EXPECT_TRUE(inst.Exists("data/3_a.med"));
  EXPECT_EQ(StagedRows(), 0);
  const auto stop = std::chrono::steady_clock::now();
  StopService();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BadPatternTest,
    testing::Values(
        BadPattern{"Invalid", "^[NSXELBA", Calls(0, 5),
                   "regular expression: missing terminating ] for character class at offset 9"},
        // Catastrophic backtracking over one long line.
        BadPattern{"Backtracking", "^(a+)+$", std::string(200000, 'a') + "b\r\n" + Calls(0, 5),
                   "regular expression: the match gave up at offset 0 (match limit exceeded)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tollaven
