// The host window's outside objects: the database connection and the regular-expression engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/database-sqlite.h"
#include "platform/event_log-fake.h"
#include "platform/host_loop-fake.h"
#include "platform/regexp-pcre2.h"
#include "service/frm_service.h"
#include "service/frm_service_test_support.h"
#include "support/installation.h"
#include "support/staging_database.h"

namespace tollaven {
namespace {

// An engine that remembers its switches and whether it is still alive.
class RecordingRegExp : public Pcre2RegExp {
 public:
  explicit RecordingRegExp(std::vector<std::string>& calls) : calls_(calls) {}
  ~RecordingRegExp() override { calls_.push_back("gone"); }
  void SetGlobal(bool on) override {
    calls_.push_back(std::string("global ") + (on ? "on" : "off"));
    Pcre2RegExp::SetGlobal(on);
  }
  void SetIgnoreCase(bool on) override {
    calls_.push_back(std::string("ignore case ") + (on ? "on" : "off"));
    Pcre2RegExp::SetIgnoreCase(on);
  }
  void SetMultiline(bool on) override {
    calls_.push_back(std::string("multi-line ") + (on ? "on" : "off"));
    Pcre2RegExp::SetMultiline(on);
  }
  std::string JitUnavailableReason() override {
    calls_.push_back("jit asked");
    return no_jit_reason;
  }
  std::string no_jit_reason;

 private:
  std::vector<std::string>& calls_;
};

// A real SQLite connection that notes when it is opened, closed and released, and counts the
// statements that came while it was closed.
class WatchedConnection : public DatabaseConnection {
 public:
  WatchedConnection(std::vector<std::string>& life, int& closed_statements)
      : real_("/opt/tollaven"), life_(life), closed_statements_(closed_statements) {}
  ~WatchedConnection() override { life_.push_back("gone"); }

  void Open(const std::string& cs) override {
    life_.push_back("open");
    real_.Open(cs);
  }
  void OpenReadOnly(const std::string& cs) override {
    life_.push_back("open read-only");
    real_.OpenReadOnly(cs);
  }
  bool IsOpen() const override { return real_.IsOpen(); }
  void Close() override {
    life_.push_back("close");
    real_.Close();
  }
  std::string DatabasePath() const override { return real_.DatabasePath(); }
  int64_t LongestValue() const override { return real_.LongestValue(); }
  void Execute(const std::string& sql, std::string_view kind) override {
    if (!real_.IsOpen()) ++closed_statements_;
    real_.Execute(sql, kind);
  }
  std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) override {
    if (!real_.IsOpen()) ++closed_statements_;
    return real_.Prepare(sql, kind);
  }

 private:
  SqliteConnection real_;
  std::vector<std::string>& life_;
  int& closed_statements_;
};

// The fakes, a staging database in a temporary folder behind a watched connection, and makers
// that count what they make and engines that record their switches.
class FrmServiceObjectsTest : public testing_support::FakeEnvTest {
 protected:
  FrmServiceObjectsTest() : database_path(dir.path() + "/s.dat") {
    testing_support::CreateStagingDatabase(database_path);
    // The status file goes beside the database, onto the fake file system.
    fs.AddFolder(dir.path());
    env.new_database = [this](const Env&) -> std::unique_ptr<DatabaseConnection> {
      ++databases_made;
      return std::make_unique<WatchedConnection>(connection_life, closed_statements);
    };
    env.new_regexp = [this](const Env&) -> std::unique_ptr<RegExp> {
      ++engines_made;
      auto engine = std::make_unique<RecordingRegExp>(engine_calls);
      engine->no_jit_reason = no_jit_reason;
      return engine;
    };
  }

  // Runs the service for `ticks` timer ticks, a pass every second one, and stops it.
  void RunService(int ticks) {
    fs.AddFile("/opt/tollaven/tollavensvc.ini",
               "[TollavenSvc]\nInterval=2\nRegExp1=^N .*$\nConnectionString=Database=" +
                   database_path + "\n");
    loop.script.assign(static_cast<size_t>(ticks), FakeHostLoop::Event::kTimer);
    loop.script.push_back(FakeHostLoop::Event::kStop);
    frmService form(env);
    EXPECT_EQ(form.Main({}), 0);
  }

  // The first column of every row the query gives, read with a connection of the test's own.
  std::vector<std::string> Column(const std::string& query) {
    SqliteConnection connection("/opt/tollaven");
    connection.Open("Database=" + database_path);
    std::unique_ptr<Statement> statement = connection.Prepare(query, "test");
    std::vector<std::string> values;
    while (statement->Step()) values.push_back(statement->ColumnText(0));
    return values;
  }

  testing_support::TempDir dir;
  const std::string database_path;
  std::vector<std::string> connection_life;
  int closed_statements = 0;
  std::vector<std::string> engine_calls;
  int databases_made = 0;
  int engines_made = 0;
  std::string no_jit_reason;
};

// The one connection of the process is open only while a pass runs, so that the database file
// is free between passes; the unload releases it.
TEST_F(FrmServiceObjectsTest, EachPassOpensTheOneConnectionAndClosesItAndTheUnloadReleasesIt) {
  RunService(4);
  EXPECT_EQ(connection_life, (std::vector<std::string>{"open", "close", "open", "close", "gone"}));
  EXPECT_EQ(closed_statements, 0);
  EXPECT_EQ(databases_made, 1);
  EXPECT_EQ(log.entries.size(), 1u) << "only the start-up entry, both passes went through: "
                                    << testing::PrintToString(log.entries);
}

// The start switches the one engine on for global, case-blind, multi-line matching; the passes
// use it as it is; the unload releases it.
TEST_F(FrmServiceObjectsTest, TheStartSwitchesTheOneEngineAndTheUnloadReleasesIt) {
  RunService(4);
  EXPECT_EQ(engines_made, 1);
  ASSERT_FALSE(engine_calls.empty());
  EXPECT_EQ(engine_calls.back(), "gone");
  for (const char* call : {"global on", "ignore case on", "multi-line on"}) {
    EXPECT_EQ(std::count(engine_calls.begin(), engine_calls.end(), call), 1) << call;
  }
  for (const char* call : {"global off", "ignore case off", "multi-line off"}) {
    EXPECT_EQ(std::count(engine_calls.begin(), engine_calls.end(), call), 0) << call;
  }
}

// A staging database that lacks the tables of the pass's own state (as one made before they
// existed) has them after the first pass.
TEST_F(FrmServiceObjectsTest, APassMakesTheTablesOfItsOwnStateWhereTheyLack) {
  testing_support::ExecuteSql(database_path,
                              "DROP TABLE ledger; DROP TABLE staged_files; DROP TABLE export_mark; "
                              "DROP TABLE staging_trunks; DROP TABLE staging_tally;");
  RunService(2);
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"cdr", "export_mark", "ledger", "staged_files",
                                      "staging_tally", "staging_trunks"}));
  EXPECT_EQ(log.entries.size(), 1u)
      << "only the start-up entry: " << testing::PrintToString(log.entries);
}

// A staged file whose rows are all gone (exported, or set aside) is forgotten by the next pass
// (which entries ForgetFinished keeps, the staged files' tests show).
TEST_F(FrmServiceObjectsTest, APassForgetsTheStagedFilesWhoseRowsAreGone) {
  testing_support::ExecuteSql(database_path,
                              "INSERT INTO staged_files VALUES (1, 2, '7_gone.med', 0);");
  RunService(2);
  EXPECT_EQ(Column("SELECT name FROM staged_files"), std::vector<std::string>{});
  EXPECT_EQ(log.entries.size(), 1u)
      << "only the start-up entry: " << testing::PrintToString(log.entries);
}

// Without the JIT every pass runs slower: the start says so once, as a warning after the start-up
// entry, however many passes follow.
TEST_F(FrmServiceObjectsTest, AnEngineWithoutItsJitIsReportedOncePerStart) {
  no_jit_reason = "no more memory";
  RunService(6);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].id, 110);
  EXPECT_EQ(log.entries[1],
            (LoggedEvent{2, 112,
                         "Record patterns run without PCRE2's JIT, so passes are slower: no more "
                         "memory"}));
}

TEST_F(FrmServiceObjectsTest, AFailedStartLeavesTheSwitchesUnset) {
  fs.AddFile("/opt/tollaven/tollavensvc.ini", "[TollavenSvc]\nRegExp1=\n");
  frmService form(env);
  EXPECT_EQ(form.Main({"--debug"}), 78);
  EXPECT_TRUE(engine_calls.empty());
  // The start failed before the connection string was read: no connection was made.
  EXPECT_TRUE(connection_life.empty());
  EXPECT_EQ(databases_made, 0);
}

}  // namespace
}  // namespace tollaven
