// The host window's outside objects: the database connection and the regular-expression engine.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/database-fake.h"
#include "platform/event_log-fake.h"
#include "platform/host_loop-fake.h"
#include "platform/regexp-pcre2.h"
#include "service/frm_service.h"
#include "service/frm_service_test_support.h"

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

// The fakes, with makers that count what they make and engines that record their switches.
class FrmServiceObjectsTest : public testing_support::FakeEnvTest {
 protected:
  FrmServiceObjectsTest() {
    env.new_database = [this]() -> std::unique_ptr<DatabaseConnection> {
      ++databases_made;
      return std::make_unique<FakeDatabaseConnection>(database);
    };
    env.new_regexp = [this]() -> std::unique_ptr<RegExp> {
      ++engines_made;
      auto engine = std::make_unique<RecordingRegExp>(engine_calls);
      engine->no_jit_reason = no_jit_reason;
      return engine;
    };
  }

  std::vector<std::string> engine_calls;
  int databases_made = 0;
  int engines_made = 0;
  std::string no_jit_reason;
};

TEST_F(FrmServiceObjectsTest, StartConfiguresThemPassesUseThemAndUnloadReleasesThem) {
  fs.AddFile("/opt/tollaven/tollavensvc.ini",
             "[TollavenSvc]\nInterval=2\nRegExp1=^N .*$\nConnectionString=Database=s.dat\n");
  loop.script.assign(4, FakeHostLoop::Event::kTimer);
  loop.script.push_back(FakeHostLoop::Event::kStop);
  frmService form(env);
  EXPECT_EQ(form.Main({}), 0);

  EXPECT_EQ(engine_calls, (std::vector<std::string>{"global on", "ignore case on", "multi-line on",
                                                    "jit asked", "gone"}));
  // Each pass opens the one connection and closes it at its end, whatever it sent in between;
  // the unload releases it.
  std::vector<std::string> lifecycle;
  for (const std::string& call : database.calls) {
    if (!call.starts_with("execute ") && !call.starts_with("prepare ")) lifecycle.push_back(call);
  }
  const std::vector<std::string> pass = {"open Database=s.dat", "close"};
  std::vector<std::string> expected = pass;
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.push_back("gone");
  EXPECT_EQ(lifecycle, expected);
  EXPECT_EQ(databases_made, 1);
  EXPECT_EQ(engines_made, 1);
  EXPECT_EQ(log.entries.size(), 1u);  // the start-up entry
}

// Without the JIT every pass runs slower: the start says so once, as a warning after the start-up
// entry, however many passes follow.
TEST_F(FrmServiceObjectsTest, AnEngineWithoutItsJitIsReportedOncePerStart) {
  no_jit_reason = "no more memory";
  fs.AddFile("/opt/tollaven/tollavensvc.ini", "[TollavenSvc]\nRegExp1=^N .*$\n");
  loop.script.assign(3, FakeHostLoop::Event::kTimer);
  loop.script.push_back(FakeHostLoop::Event::kStop);
  frmService form(env);
  EXPECT_EQ(form.Main({}), 0);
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
  EXPECT_TRUE(database.calls.empty());
  EXPECT_EQ(databases_made, 0);
}

}  // namespace
}  // namespace tollaven
