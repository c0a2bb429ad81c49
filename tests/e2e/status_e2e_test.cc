// "--status" through the built executable: what waits in the staging table and the folders,
// read beside a running service without a lock and without changing anything.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ExecuteSql;
using testing_support::Installation;

class StatusE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  void Stage(int site, const std::string& prefix, const std::string& trunk,
             const std::string& line1) {
    ExecuteSql(inst.Path("tollaven.dat"),
               "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (" +
                   std::to_string(site) + ",'" + prefix + "','" + trunk + "','" + line1 +
                   "','','')");
  }
  // What waits: site 7 with a call of two legs waiting on one trunk and an older one on another,
  // a row of another letter; site 12 with two rows of other letters; a ".tmp" export left
  // behind and a capture file waiting.
  void StageWaitingRows() {
    Stage(7, "S", "000124", "S 006 00 DN2011  T000124 14/02 11:00 00:02:00 0123456789");
    Stage(7, "X", "000124", "X 006 00 DN2012  T000124 14/02 11:02 00:03:00");
    Stage(7, "n", "000123", "n 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789");
    Stage(7, "S", "000123", "S 006 00 T000123 DN2016 14/02 08:00 00:02:00");
    Stage(12, "Z", "", "Z 1");
    Stage(12, "Z", "", "Z 2");
    Stage(12, "n", "", "n 3");
    inst.WriteFile("data/7_20131222101500.tmp", "left by a pass that failed\r\n");
    inst.WriteFile("data/12_20131221080000.tmp", "");
    inst.WriteFile("data/7_a.med", "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 55\r\n");
  }
  Installation inst;
};

TEST_F(StatusE2ETest, ShowsWhatWaitsInTheTableAndTheFolders) {
  StageWaitingRows();
  const std::string before = inst.ReadFile("tollaven.dat");
  const auto r = inst.Run({"--status"});
  EXPECT_EQ(r.exit_status, 3) << r.err;  // not running
  EXPECT_EQ(r.out,
            "Service: not running\n"
            "Staging database " +
                inst.Path("tollaven.dat") +
                ": 7 rows staged, 2 calls waiting for the last leg\n"
                "Site 7: 4 rows staged, 2 calls waiting for the last leg (the oldest from 14/02 "
                "11:00), staged for good by letter: n 1\n"
                "Site 12: 3 rows staged, 0 calls waiting for the last leg, staged for good by "
                "letter: Z 2, n 1\n"
                "Data folder " +
                inst.Path("data/") +
                ": 1 capture file waiting, 2 .tmp files left by failed passes (the oldest "
                "12_20131221080000.tmp)\n"
                "Reject folder " +
                inst.Path("data/rejected/") +
                ": 0 reject files\n"
                "Last pass: none recorded in " +
                inst.Path("tollaven.status") + "\n");
  EXPECT_EQ(inst.ReadFile("tollaven.dat"), before) << "nothing changes";
  EXPECT_TRUE(inst.Exists("data/7_a.med"));
  EXPECT_FALSE(fs::exists(inst.Path("tollaven.status")));
  EXPECT_TRUE(inst.Events().empty());
}

TEST_F(StatusE2ETest, TheJsonFormIsOneObjectWithTheLastPass) {
  StageWaitingRows();
  fs::remove(inst.Path("data/7_a.med"));
  // The pass removes the ".tmp" files that no ledger entry holds: their rows are still staged.
  ASSERT_EQ(inst.Run({"--debug"}).exit_status, 0);
  const std::string last_pass = inst.ReadFile("tollaven.status");
  std::string one_line;
  for (const char c : last_pass) {
    if (c != '\n') one_line += c;
  }
  const auto r = inst.Run({"--status", "--json"});
  EXPECT_EQ(r.exit_status, 3) << r.err;
  // The oldest call of site 7 is the "S" staged first (rowid 1); its trunk comes second.
  EXPECT_EQ(r.out,
            "{\"running\": false, \"database\": \"" + inst.Path("tollaven.dat") +
                "\", \"database_error\": null, \"rows_staged\": 7, \"groups_waiting\": 2, "
                "\"sites\": [{\"site\": 7, \"rows_staged\": 4, \"groups_waiting\": 2, "
                "\"oldest_waiting\": \"14/02 11:00\", \"staying_by_letter\": {\"n\": 1}}, "
                "{\"site\": 12, \"rows_staged\": 3, \"groups_waiting\": 0, \"oldest_waiting\": "
                "null, \"staying_by_letter\": {\"Z\": 2, \"n\": 1}}], \"data_folder\": \"" +
                inst.Path("data/") +
                "\", \"capture_files_waiting\": 0, \"tmp_files\": 0, \"oldest_tmp_file\": null, "
                "\"reject_folder\": \"" +
                inst.Path("data/rejected/") +
                "\", \"reject_files\": 0, \"folder_error\": null, \"status_file\": \"" +
                inst.Path("tollaven.status") +
                "\", \"status_file_error\": null, \"last_pass\": " + one_line + "}\n");
}

TEST_F(StatusE2ETest, ADatabaseThatCannotBeReadLeavesTheStatusUnknown) {
  fs::remove(inst.Path("tollaven.dat"));
  auto r = inst.Run({"--status"});
  EXPECT_EQ(r.exit_status, 4);
  const size_t second = r.out.find('\n') + 1;
  EXPECT_EQ(
      r.out.substr(second, r.out.find('\n', second) - second),
      "Staging database could not be read: database file not found: " + inst.Path("tollaven.dat"));
  EXPECT_FALSE(fs::exists(inst.Path("tollaven.dat"))) << "a read-only open creates nothing";
  r = inst.Run({"--status", "--json"});
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_NE(r.out.find("\"database_error\": \"database file not found: "), std::string::npos)
      << r.out;
}

// A user who may not read the database or the status file learns that, and what to do about it,
// instead of a database "not found" and a service that "has not run".
TEST_F(StatusE2ETest, WhatThisUserMayNotReadIsSaidSo) {
  inst.WriteFile("tollaven.status", "{\"errors\": 0}\n");
  if (!inst.RunUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user here";
  for (const char* file : {"tollaven.dat", "tollaven.status"}) {
    ASSERT_EQ(::chown(inst.Path(file).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(inst.Path(file).c_str(), 0600), 0);
  }
  auto r = inst.Run({"--status"});
  EXPECT_EQ(r.exit_status, 4);
  const std::string hint = "; run as root or a member of the group tollaven\n";
  EXPECT_NE(r.out.find("Staging database could not be read: permission denied: " +
                       inst.Path("tollaven.dat") + hint),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Last pass: permission denied: " + inst.Path("tollaven.status") + hint),
            std::string::npos)
      << r.out;
  r = inst.Run({"--status", "--json"});
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_NE(r.out.find("\"status_file_error\": \"permission denied: "), std::string::npos) << r.out;
}

// A pass in the middle of its delete holds the database's write lock: "--status" waits no longer
// than the busy timeout of the connection string, then says so.
TEST_F(StatusE2ETest, AWriteLockHeldByAPassDelaysItOnlyForTheBusyTimeout) {
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\nRegExp1=^N.*\n"
                 "ConnectionString=Database=tollaven.dat;Timeout=300\n");
  sqlite3* pass = nullptr;
  ASSERT_EQ(sqlite3_open(inst.Path("tollaven.dat").c_str(), &pass), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(pass, "BEGIN EXCLUSIVE; DELETE FROM cdr;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  const auto r = inst.Run({"--status"});
  const auto took = std::chrono::steady_clock::now() - start;
  sqlite3_exec(pass, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(pass);
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_NE(r.out.find("database is locked"), std::string::npos) << r.out;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

// Beside a service at work, "--status" neither needs its lock nor makes its passes fail. (The
// passes are two seconds apart, also on a loaded machine: export files are named by the
// second.)
TEST_F(StatusE2ETest, RunsBesideARunningServiceWithoutDisturbingItsPasses) {
  Installation service(testing_support::kTestTickExecutable);
  service.MakeDatabase();
  service.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  const pid_t pid = service.Start({}, {{"TOLLAVEN_TEST_TICK_MS", "2100"}, {"NOTIFY_SOCKET", ""}});
  ASSERT_TRUE(service.WaitForEvents(1, 10s));
  int calls = 0;
  int reports = 0;
  for (int round = 0; round < 3; ++round) {
    std::string capture;
    for (int i = 0; i < 20; ++i, ++calls) {
      capture += "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " +
                 testing_support::CallNumber(calls) + "\r\n";
    }
    service.WriteFile("data/7_" + std::to_string(round) + ".part", capture);
    fs::rename(service.Path("data/7_" + std::to_string(round) + ".part"),
               service.Path("data/7_" + std::to_string(round) + ".med"));
    // Reports one after the other for as long as a pass takes to come.
    const auto until = std::chrono::steady_clock::now() + 2200ms;
    while (std::chrono::steady_clock::now() < until) {
      const auto r = service.Run({"--status"}, {}, 10s);
      EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
      ++reports;
    }
  }
  EXPECT_GT(reports, 8);
  // Every call goes out, in passes that reported nothing.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int lines = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    lines = 0;
    for (const auto& entry : fs::directory_iterator(service.Path("data"))) {
      if (entry.path().extension() == ".dat") {
        const std::string content = service.ReadFile("data/" + entry.path().filename().string());
        lines += static_cast<int>(std::count(content.begin(), content.end(), '\n'));
      }
    }
    if (lines == calls) break;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 20s), 0);
  EXPECT_EQ(lines, calls);
  for (const LoggedEvent& e : service.Events()) EXPECT_NE(e.id, 109) << e.text;
}

}  // namespace
}  // namespace tollaven
