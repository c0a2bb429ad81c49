// "--check" through the built executable: the settings read as a start reads them, every problem
// named with its line, and nothing written anywhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::ExecuteSql;
using testing_support::Installation;

class CheckE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  std::string Ini() const { return inst.Path("tollavensvc.ini"); }
  Installation inst;
};

TEST_F(CheckE2ETest, GoodSettingsPassAndNothingIsMade) {
  const std::string before = inst.ReadFile("tollaven.dat");
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Settings of " + Ini() + ": no problem found\n");
  EXPECT_EQ(r.err, "");
  // The start makes the data, backup and reject folders; the check leaves them to it.
  EXPECT_FALSE(inst.Exists("data"));
  EXPECT_EQ(inst.ReadFile("tollaven.dat"), before);
  EXPECT_FALSE(inst.Exists("tollaven.status"));
  EXPECT_TRUE(inst.Events().empty());
}

TEST_F(CheckE2ETest, EveryProblemIsNamedWithItsLineAndFailsWithSeventyEight) {
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\r\nIntervall=5\r\nRegExp1=^N (.*$\r\nBackupFloder=keep\r\n"
                 "RegExp1=^X.*$\r\n");
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_EQ(r.out,
            Ini() + ":2: [TollavenSvc] Intervall: unknown key; did you mean Interval?\n" + Ini() +
                ":4: [TollavenSvc] BackupFloder: unknown key; did you mean BackupFolder?\n" +
                Ini() +
                ":5: [TollavenSvc] RegExp1: stands again; the one at line 3 counts and this one "
                "is ignored\n" +
                Ini() +
                ":3: [TollavenSvc] RegExp1: The record pattern does not compile: missing closing "
                "parenthesis at offset 7, in RegExp1 at offset 7; the start fails\n"
                "Settings of " +
                Ini() + ": 4 problems\n");
  EXPECT_TRUE(inst.Events().empty()) << "the check writes nothing to the log";
}

TEST_F(CheckE2ETest, ADatabaseWithoutItsTableIsAProblem) {
  ExecuteSql(inst.Path("tollaven.dat"), "DROP TABLE cdr");
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_NE(r.out.find("ConnectionString: the staging database " + inst.Path("tollaven.dat") +
                       " lacks the table cdr of the schema: "),
            std::string::npos)
      << r.out;
  fs::remove(inst.Path("tollaven.dat"));
  const auto missing = inst.Run({"--check"});
  EXPECT_EQ(missing.exit_status, 78);
  EXPECT_NE(missing.out.find("the staging database cannot be opened: database file not found: "),
            std::string::npos)
      << missing.out;
  EXPECT_FALSE(inst.Exists("tollaven.dat")) << "a read-only open creates nothing";
}

// What the service's user may not do with a folder: the check runs as that user.
TEST_F(CheckE2ETest, FoldersTheUserMayNotWriteOrThatAreLinksAreProblems) {
  inst.WriteFile("data/.keep", "");
  inst.WriteFile("elsewhere/.keep", "");
  fs::create_directory_symlink(inst.Path("elsewhere"), inst.Path("data/rejected"));
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\nRegExp1=^N.*$\nBackupFolder=" + inst.Path("closed") +
                     "\nMetricsFile=" + inst.Path("closed/t.prom") + "\n");
  if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
  ASSERT_TRUE(fs::create_directory(inst.Path("closed")));
  ASSERT_EQ(::chmod(inst.Path("closed").c_str(), 0755), 0);  // root's, as made here
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_NE(r.out.find(":3: [TollavenSvc] BackupFolder: " + inst.Path("closed") +
                       "/ is not writable by this user\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[TollavenSvc] RejectFolder: " + inst.Path("data/rejected/") +
                       " is a symbolic link in the shared data folder"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(":4: [TollavenSvc] MetricsFile: the folder " + inst.Path("closed") + " of " +
                       inst.Path("closed/t.prom") + " is not writable by this user\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CheckE2ETest, CaptureFilesAreNotTriedYetAndSaySo) {
  const auto r = inst.Run({"--check", "7_a.med"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_NE(r.err.find("--check tries no capture file"), std::string::npos) << r.err;
  EXPECT_TRUE(inst.Events().empty());
}

// It takes no lock: it runs beside a running service and writes nothing into its log.
TEST_F(CheckE2ETest, RunsBesideARunningInstance) {
  const pid_t pid = inst.Start({"--interactive"});
  ASSERT_TRUE(inst.WaitForEvents(1, std::chrono::seconds(10)));
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(inst.Events().size(), 1u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace tollaven
