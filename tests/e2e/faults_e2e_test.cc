// Real faults around the built executable: full file systems, a staging database that is
// locked, read-only, missing or without its table, capture files that vanish, cannot be read or
// are held by their writer, and a backup folder removed under the running service. Each case
// checks what the user sees in the event log and that no call is lost or exported twice.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_locks.h"
#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FileLock;
using testing_support::FileLockName;
using testing_support::Installation;
using testing_support::LockWholeFile;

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

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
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
    mounted_ =
        ::geteuid() == 0 && ::mount("tollaven-test", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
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
  // Capture files not yet disposed of, claimed ones ("....med.staging") included.
  bool HasCaptureFiles() const {
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".med") || name.ends_with(".med.staging")) return true;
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
      if (e.id == 109 && e.type == 1 && e.text.find(description) != std::string::npos &&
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

class FullFileSystemTest : public FaultsE2ETest, public testing::WithParamInterface<FullFolder> {};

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

// The writer takes a file away after the pass listed the folder and before it claims the file:
// it is passed over without a word, and the other file is exported in the same pass.
TEST_F(FaultsE2ETest, ACaptureFileThatVanishesAfterTheListingIsPassedOverQuietly) {
  inst.WriteFile("data/3_a.med", Calls(0, 20000));  // long enough to see the pass at work
  inst.WriteFile("data/3_b.med", Calls(20000, 10));
  const pid_t pid = inst.Start({"--debug"});
  // The first insert opens the journal: by then the folder was listed.
  ASSERT_TRUE(Eventually([&] { return inst.Exists("tollaven.dat-journal"); }, 20s));
  fs::rename(inst.Path("data/3_b.med"), inst.Path("3_b.med"));
  EXPECT_EQ(Installation::Wait(pid, 60s), 0);
  EXPECT_EQ(ErrorTexts(), "");
  EXPECT_EQ(Exported(), Once(0, 20000));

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
  EXPECT_TRUE(
      Reported("could not open " + inst.Path("data/3_a.med.staging") + ": Permission denied",
               "tmrServiceProcess_Timer"))
      << ErrorTexts();
  EXPECT_TRUE(inst.Exists("data/3_a.med"));

  fs::permissions(inst.Path("data/3_a.med"), fs::perms::owner_read | fs::perms::others_read);
  Pass();
  EXPECT_EQ(Exported(), Once(0, 10));
  EXPECT_FALSE(HasCaptureFiles());
}

class HeldCaptureFileTest : public FaultsE2ETest, public testing::WithParamInterface<FileLock> {};

// The capture process still writes the file and holds a lock on it.
TEST_P(HeldCaptureFileTest, WaitsUntilItsWriterLetsGo) {
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  const int fd = ::open(inst.Path("data/3_a.med").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(LockWholeFile(fd, GetParam()));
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
                         testing::Values(FileLock::kFlock, FileLock::kFcntl), FileLockName);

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
  // The capture file is still waiting: under its name, or claimed by a pass that is running
  // right now and will give it back when its records cannot be committed.
  bool StillWaiting(const std::string& name) const {
    return inst.Exists("data/" + name) || inst.Exists("data/" + name + ".staging");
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
void PrintTo(FullFolder c, std::ostream* os) {
  *os << (c == FullFolder::kBackup ? "backup folder" : "data folder");
}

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
  EXPECT_TRUE(StillWaiting("3_a.med"));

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
  ASSERT_TRUE(
      Eventually([&] { return Reported("database is locked", "tmrServiceProcess_Timer"); }));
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
void PrintTo(DatabaseFault c, std::ostream* os) {
  *os << (c == DatabaseFault::kReadOnly  ? "read-only database"
          : c == DatabaseFault::kMissing ? "missing database"
                                         : "database without its table");
}

class DatabaseFaultTest : public RunningServiceTest,
                          public testing::WithParamInterface<DatabaseFault> {};

TEST_P(DatabaseFaultTest, TheServiceReportsItKeepsRunningAndRecovers) {
  const std::string database = inst.Path("tollaven.dat");
  std::string description;
  std::function<void()> mend;
  switch (GetParam()) {
    case DatabaseFault::kReadOnly:
      if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
      fs::permissions(database,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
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
        testing_support::ExecuteSql(database,
                                    testing_support::ReadSourceFile("schema/tollaven.sql"));
      };
      break;
  }
  StartService();
  inst.WriteFile("data/3_a.med", Calls(0, 50));
  ASSERT_TRUE(Eventually([&] { return Errors("tmrServiceProcess_Timer") >= 2; }));
  EXPECT_TRUE(Reported(description, "tmrServiceProcess_Timer")) << ErrorTexts();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(StillWaiting("3_a.med"));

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
                             case DatabaseFault::kReadOnly:
                               return "ReadOnly";
                             case DatabaseFault::kMissing:
                               return "Missing";
                             default:
                               return "WithoutTable";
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
  EXPECT_TRUE(Reported("attempt to write a readonly database", "ProcessRecords")) << ErrorTexts();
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

// ---- Capture files that cannot be disposed of -----------------------------------------------

// A capture file that the service cannot read, delete or move: it is never claimed (or put back
// unread), or its records are committed once, exported in the same pass, and only its disposal
// is tried again; a capture file of another site beside it goes on. Run as an unprivileged
// user, since root ignores the permission bits.
struct DisposalFault {
  const char* name;
  const char* backup_folder;   // the "BackupFolder" setting
  const char* reported;        // part of the event's text
  bool staged_while_it_lasts;  // the records are committed once (and exported) before the disposal
                               // fails
  std::function<bool(Installation&)> make;  // false when it cannot be made here
  std::function<void(Installation&)> mend;
  // The fault holds up every file, not only this one (a data folder the service may not write).
  bool holds_up_all = false;
};
void PrintTo(const DisposalFault& c, std::ostream* os) { *os << c.name; }

class DisposalFaultTest : public FaultsE2ETest,
                          public testing::WithParamInterface<DisposalFault> {};

TEST_P(DisposalFaultTest, EveryCallIsExportedOnceWhenTheFileCanGoAgain) {
  const DisposalFault& fault = GetParam();
  inst.WriteFile("tollavensvc.ini", Ini(fault.backup_folder));
  fs::create_directories(inst.Path("data/backup"));
  fs::create_directories(inst.Path("data/rejected"));  // made at the start, like the backup folder
  inst.WriteFile("data/3_a.med", Calls(0, 30));
  inst.WriteFile("data/4_b.med", Calls(100, 10));  // of another site, beside it
  if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
  if (!fault.make(inst)) GTEST_SKIP() << "cannot make the fault here";
  Pass();
  Pass();
  Pass();
  const bool reported = Reported(fault.reported, "tmrServiceProcess_Timer");
  const int64_t staged = StagedRows();
  const std::map<std::string, int> exported = Exported();
  fault.mend(inst);
  EXPECT_TRUE(reported) << ErrorTexts();
  // Staged once at most, and then exported in the same pass; the other site's file goes on.
  EXPECT_EQ(staged, 0);
  std::map<std::string, int> expected;
  if (fault.staged_while_it_lasts) expected = Once(0, 30);
  if (!fault.holds_up_all) expected.merge(Once(100, 10));
  EXPECT_EQ(exported, expected);

  Pass();
  std::map<std::string, int> all = Once(0, 30);
  all.merge(Once(100, 10));
  EXPECT_EQ(Exported(), all);
  EXPECT_EQ(StagedRows(), 0);
  EXPECT_FALSE(HasCaptureFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DisposalFaultTest,
    testing::Values(
        DisposalFault{"DataFolderReadOnly", "", "to 3_a.med.staging: Permission denied", false,
                      [](Installation& inst) {
                        fs::permissions(inst.Path("data"),
                                        fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write,
                                        fs::perm_options::remove);
                        return true;
                      },
                      [](Installation& inst) {
                        fs::permissions(inst.Path("data"), fs::perms::owner_write,
                                        fs::perm_options::add);
                      },
                      true},
        // Claimed, but not readable: put back under its name for the next pass.
        DisposalFault{
            "FileOfMode000", "",
            "Permission denied; it is left where it is and tried again at the next pass", false,
            [](Installation& inst) { return ::chmod(inst.Path("data/3_a.med").c_str(), 0) == 0; },
            [](Installation& inst) { (void)!::chmod(inst.Path("data/3_a.med").c_str(), 0644); }},
        // A shared folder with the sticky bit, the file owned by another user (root here).
        DisposalFault{"StickyFolderFileOfAnotherUser", "",
                      "to 3_a.med.staging: Operation not permitted", false,
                      [](Installation& inst) {
                        if (::geteuid() != 0) return false;
                        fs::permissions(inst.Path("data"), fs::perms::all | fs::perms::sticky_bit);
                        return ::chown(inst.Path("data").c_str(), 0, 0) == 0 &&
                               ::chown(inst.Path("data/3_a.med").c_str(), 0, 0) == 0 &&
                               ::chmod(inst.Path("data/3_a.med").c_str(), 0644) == 0;
                      },
                      [](Installation& inst) {
                        (void)!::chown(inst.Path("data/3_a.med").c_str(), 65534, 65534);
                      }},
        DisposalFault{"ImmutableFile", "", "to 3_a.med.staging: Operation not permitted", false,
                      [](Installation& inst) {
                        return testing_support::Shell("chattr +i '" + inst.Path("data/3_a.med") +
                                                      "' 2>/dev/null") == 0;
                      },
                      [](Installation& inst) {
                        testing_support::Shell("chattr -i '" + inst.Path("data/3_a.med") + "'");
                      }},
        DisposalFault{"BackupFolderNotWritable", "backup", "Permission denied", true,
                      [](Installation& inst) {
                        fs::permissions(inst.Path("data/backup"), fs::perms::owner_write,
                                        fs::perm_options::remove);
                        return true;
                      },
                      [](Installation& inst) {
                        fs::permissions(inst.Path("data/backup"), fs::perms::owner_write,
                                        fs::perm_options::add);
                      }},
        DisposalFault{
            "FolderOfItsNameInTheBackupFolder", "backup", "File exists", true,
            [](Installation& inst) {
              fs::create_directories(inst.Path("data/backup/3_a.med/x"));
              return true;
            },
            [](Installation& inst) { fs::remove_all(inst.Path("data/backup/3_a.med")); }}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- A hostile writer in the data folder --------------------------------------------------

// The export file names of site `site` for the next `seconds` seconds, "<site>_<stamp>.tmp".
std::vector<std::string> ComingExportNames(int site, int seconds) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (int i = -1; i <= seconds; ++i) {
    const std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
    names.push_back(std::to_string(site) + "_" + stamp + ".tmp");
  }
  return names;
}

struct HostileEntry {
  const char* name;
  // Puts the entry in the data folder before the service starts; false when it cannot be made.
  std::function<bool(Installation&)> plant;
  const char* reported;  // part of the event's text; empty when nothing is to be reported
};
void PrintTo(const HostileEntry& c, std::ostream* os) { *os << c.name; }

class HostileEntryTest : public RunningServiceTest,
                         public testing::WithParamInterface<HostileEntry> {};

// Whatever a writer of the data folder puts there, the service follows nothing out of it and
// blocks on nothing: what lies outside stays as it was, the database stays whole, the calls of
// the good capture files go out once within a few seconds, and the service stops at once.
TEST_P(HostileEntryTest, NothingOutsideChangesAndThePassGoesOn) {
  inst.WriteFile("victim.txt", "not for export\n");
  ASSERT_EQ(::chmod(inst.Path("victim.txt").c_str(), 0600), 0);
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  inst.WriteFile("data/4_a.med", Calls(10, 10));
  if (!GetParam().plant(inst)) GTEST_SKIP() << "cannot make that entry here";
  std::set<std::string> outside;
  for (const auto& entry : fs::directory_iterator(inst.folder())) {
    outside.insert(entry.path().filename().string());
  }

  const auto start = std::chrono::steady_clock::now();
  StartService();
  std::map<std::string, int> expected = Once(0, 10);
  expected.merge(Once(10, 10));
  EXPECT_TRUE(Eventually([&] { return Exported().size() >= expected.size(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  if (*GetParam().reported != '\0') {
    EXPECT_TRUE(Eventually([&] {
      return Reported(GetParam().reported, "tmrServiceProcess_Timer");
    })) << ErrorTexts();
  } else {
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Errors("tmrServiceProcess_Timer") + Errors("ProcessRecords"), 0) << ErrorTexts();
  }
  const auto stop = std::chrono::steady_clock::now();
  StopService();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 3s);

  EXPECT_EQ(Exported(), expected);
  EXPECT_EQ(inst.ReadFile("victim.txt"), "not for export\n");
  EXPECT_EQ(fs::status(inst.Path("victim.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::set<std::string> outside_after;
  for (const auto& entry : fs::directory_iterator(inst.folder())) {
    const std::string name = entry.path().filename().string();
    // The status file of the passes is the service's own, beside its database.
    if (name != "events.jsonl" && name != "tollaven.status" && !name.starts_with(".start")) {
      outside_after.insert(name);
    }
  }
  for (const char* name : {"events.jsonl", ".start.out", ".start.err"}) outside.erase(name);
  EXPECT_EQ(outside_after, outside);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(inst.Path("tollaven.dat").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
  EXPECT_EQ(StagedRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostileEntryTest,
    testing::Values(
        HostileEntry{"LinkToAFileOutside",
                     [](Installation& inst) {
                       fs::create_symlink("../victim.txt", inst.Path("data/1_x.med"));
                       return true;
                     },
                     "data/1_x.med is a symbolic link; it is not read"},
        HostileEntry{"LinkToTheDatabase",
                     [](Installation& inst) {
                       fs::create_symlink("../tollaven.dat", inst.Path("data/2_db.med"));
                       return true;
                     },
                     "data/2_db.med is a symbolic link; it is not read"},
        HostileEntry{"LinksAtTheExportNames",
                     [](Installation& inst) {
                       for (const std::string& name : ComingExportNames(3, 8)) {
                         fs::create_symlink("../victim.txt", inst.Path("data/" + name));
                       }
                       for (const std::string& name : ComingExportNames(4, 8)) {
                         fs::create_symlink("../tollaven.dat", inst.Path("data/" + name));
                       }
                       return true;
                     },
                     ""},
        HostileEntry{"FifosAtTheExportNames",
                     [](Installation& inst) {
                       for (const std::string& name : ComingExportNames(3, 8)) {
                         if (::mkfifo(inst.Path("data/" + name).c_str(), 0666) != 0) return false;
                       }
                       return true;
                     },
                     ""},
        HostileEntry{"AFifo",
                     [](Installation& inst) {
                       return ::mkfifo(inst.Path("data/5_fifo.med").c_str(), 0666) == 0;
                     },
                     "data/5_fifo.med is not a regular file (a FIFO, a device or a socket)"},
        HostileEntry{"ADevice",
                     [](Installation& inst) {
                       return ::mknod(inst.Path("data/6_dev.med").c_str(), S_IFCHR | 0666,
                                      makedev(1, 3)) == 0;
                     },
                     "data/6_dev.med is not a regular file (a FIFO, a device or a socket)"},
        HostileEntry{"AFolderNamedLikeACaptureFile",
                     [](Installation& inst) {
                       fs::create_directories(inst.Path("data/7_folder.med"));
                       return true;
                     },
                     ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The writer swaps a capture file for a FIFO after the pass listed the folder: the pass claims
// it, sees a FIFO when it opens it, puts it back and goes on.
TEST_F(FaultsE2ETest, AFifoSwappedInAfterTheListingIsLeftAlone) {
  inst.WriteFile("data/3_a.med", Calls(0, 20000));  // long enough to see the pass at work
  inst.WriteFile("data/3_b.med", Calls(20000, 10));
  inst.WriteFile("data/4_c.med", Calls(30000, 10));
  const pid_t pid = inst.Start({"--debug"});
  ASSERT_TRUE(Eventually([&] { return inst.Exists("tollaven.dat-journal"); }, 20s));
  fs::rename(inst.Path("data/3_b.med"), inst.Path("3_b.med"));
  ASSERT_EQ(::mkfifo(inst.Path("data/3_b.med").c_str(), 0666), 0);
  EXPECT_EQ(Installation::Wait(pid, 20s), 1);  // the pass reported the FIFO
  EXPECT_TRUE(Reported(inst.Path("data/3_b.med.staging") + " is a FIFO; it is not read",
                       "tmrServiceProcess_Timer"))
      << ErrorTexts();
  EXPECT_EQ(fs::status(inst.Path("data/3_b.med")).type(), fs::file_type::fifo);
  std::map<std::string, int> expected = Once(0, 20000);
  expected.merge(Once(30000, 10));
  EXPECT_EQ(Exported(), expected);
}

// ---- The backup folder ------------------------------------------------------------------

class SelfReferencingBackupTest : public FaultsE2ETest,
                                  public testing::WithParamInterface<const char*> {};

// A backup folder that is the data folder, however it is spelt, fails the start: disposing of
// a file into it would replace a new capture file of the same name or stage the file again.
TEST_P(SelfReferencingBackupTest, FailsTheStartNamingBothFolders) {
  fs::create_directory_symlink("data", inst.Path("datalink"));
  std::string backup = GetParam();
  if (backup == "absolute") backup = inst.Path("data");
  inst.WriteFile("tollavensvc.ini", Ini(backup));
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_TRUE(Reported("The backup folder ", "oSVC_Start")) << ErrorTexts();
  EXPECT_TRUE(Reported(" is the data folder " + inst.Path("data/"), "oSVC_Start")) << ErrorTexts();
  EXPECT_EQ(inst.ReadFile("data/3_a.med"), Calls(0, 10));
  EXPECT_EQ(StagedRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SelfReferencingBackupTest,
                         testing::Values(".", "../data", "absolute", "../datalink"),
                         [](const auto& test) {
                           const std::string p = test.param;
                           if (p == ".") return std::string("Dot");
                           if (p == "../data") return std::string("Parent");
                           if (p == "absolute") return std::string("Absolute");
                           return std::string("Link");
                         });

// ---- A capture file too large to hold ---------------------------------------------------

// A 40 GB sparse file takes no disk and would take more memory than the machine has: it is
// refused unread with its size, and the files after it are staged.
TEST_F(FaultsE2ETest, AnOversizedCaptureFileIsRefusedAndTheOthersGoOn) {
  inst.WriteFile("data/3_a.med", Calls(0, 10));
  inst.WriteFile("data/3_big.med", "");
  fs::resize_file(inst.Path("data/3_big.med"), 40ull << 30);
  inst.WriteFile("data/4_c.med", Calls(10, 10));
  Pass();
  EXPECT_TRUE(Reported(inst.Path("data/3_big.med") + " is 42949672960 bytes long, more than the ",
                       "tmrServiceProcess_Timer"))
      << ErrorTexts();
  std::map<std::string, int> expected = Once(0, 10);
  expected.merge(Once(10, 10));
  EXPECT_EQ(Exported(), expected);
  EXPECT_EQ(fs::file_size(inst.Path("data/3_big.med")), 40ull << 30);
}

// ---- Record patterns that cannot work -----------------------------------------------------

struct BadPattern {
  const char* name;
  const char* regexp1;
  std::string capture;
  const char* description;
};
void PrintTo(const BadPattern& c, std::ostream* os) { *os << c.name; }

class BadPatternTest : public RunningServiceTest, public testing::WithParamInterface<BadPattern> {};

// The pass fails with a clear event in a bounded time, pass after pass, and the service still
// stops at once when asked. (A pattern that does not compile fails the start instead.)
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
  EXPECT_TRUE(StillWaiting("3_a.med"));
  EXPECT_EQ(StagedRows(), 0);
  const auto stop = std::chrono::steady_clock::now();
  StopService();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BadPatternTest,
    testing::Values(
        // Catastrophic backtracking over one long line.
        BadPattern{"Backtracking", "^(a+)+$", std::string(200000, 'a') + "b\r\n" + Calls(0, 5),
                   "regular expression: the match gave up at offset 0 (match limit exceeded)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tollaven
