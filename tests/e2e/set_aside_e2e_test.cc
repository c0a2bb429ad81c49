// Records a pass cannot interpret, through the built executable in "--debug": their rows go,
// their text stays in the site's reject file, and event 111 says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

// Records as a PBX prints them, with CR LF: an "S" whose transfer has no duration, followed by
// its "E"; an "S" whose identifiers are not padded to seven columns (staged under the empty
// trunk) and its "X" leg, staged under its trunk; and one good call.
constexpr const char* kCapture =
    "S 006 00 DN2011  T000123 14/02 11:00 0123456789\r\n"
    "E 006 00 DN2013  T000123 14/02 11:05 00:01:00\r\n"
    "S 008 00 DN3001 T000124 14/02 13:00 00:01:00 5551234\r\n"
    "X 008 00 DN3002  T000124 14/02 13:04\r\n"
    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n";

class SetAsideE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(inst.Path(folder))) return names;
    for (const auto& entry : fs::directory_iterator(inst.Path(folder))) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Installation inst;
};

TEST_F(SetAsideE2ETest, RecordsSetAsideAreInTheRejectFileAndTheEvent) {
  inst.WriteFile("data/7_a.med", kCapture);
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pass: 1 capture file read, 5 records staged, 1 line exported, 1 export file "
            "written, 4 rows deleted, 1 row left staged, 3 records set aside\n");

  const std::vector<std::string> rejected = Names("data/rejected");
  ASSERT_EQ(rejected.size(), 1u);
  const std::string& name = rejected[0];
  EXPECT_TRUE(name.starts_with("7_") && name.ends_with(".rej")) << name;
  EXPECT_EQ(name.substr(0, name.size() - 4) + ".dat", Names("data")[0]) << "the export's stamp";
  EXPECT_EQ(inst.ReadFile("data/rejected/" + name),
            "; row 1 trunk 000123: stopped: line 1 has fewer than 9 tokens, which an outgoing "
            "call needs\r\n"
            "S 006 00 DN2011  T000123 14/02 11:00 0123456789\r\n"
            "; row 2 trunk 000123: follows row 1 of its call, which stopped: line 1 has fewer "
            "than 9 tokens, which an outgoing call needs\r\n"
            "E 006 00 DN2013  T000123 14/02 11:05 00:01:00\r\n"
            "; row 4 trunk 000124: leg without an open call\r\n"
            "X 008 00 DN3002  T000124 14/02 13:04\r\n");

  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1],
            (LoggedEvent{2, 111,
                         "3 records of site 7 could not be interpreted and were set aside in " +
                             inst.Path("data/rejected/") + name +
                             "\r\nrow 1 trunk 000123 from 7_a.med: stopped: line 1 has fewer "
                             "than 9 tokens, which an outgoing call needs\r\nline 1: \"S 006 00 "
                             "DN2011  T000123 14/02 11:00 0123456789\""}));
}

TEST_F(SetAsideE2ETest, AnEmptyRejectFolderKeepsOnlyTheEventAndTheCount) {
  inst.WriteFile("tollavensvc.ini",
                 testing_support::ReadSourceFile("examples/tollavensvc.ini") + "RejectFolder=\n");
  inst.WriteFile("data/7_a.med", "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(", 1 record set aside\n")) << r.out;
  EXPECT_FALSE(fs::exists(inst.Path("data/rejected")));
  const auto events = inst.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].id, 111);
  EXPECT_EQ(events[1].text,
            "1 record of site 7 could not be interpreted and was set aside in no file "
            "(RejectFolder is empty)\r\nrow 1 trunk 000123 from 7_a.med: leg without an open "
            "call\r\nline 1: \"X 006 00 DN2012  T000123 14/02 11:02 00:03:00\"");
}

TEST_F(SetAsideE2ETest, ARejectFolderOutsideTheDataFolderIsCreatedAtTheStart) {
  inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini") +
                                        "RejectFolder=" + inst.Path("set-aside") + "\n");
  inst.WriteFile("data/7_a.med", "E 006 00 DN2013  T000123 14/02 11:05 00:01:00\r\n");
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(Names("set-aside").size(), 1u);
  EXPECT_TRUE(Names("set-aside")[0].ends_with(".rej"));
  EXPECT_FALSE(fs::exists(inst.Path("data/rejected")));
}

// A pass killed around the naming of its files: once the reject file is durable and before the
// delete's transaction begins (where the reject file's name is checked), and after the delete
// committed, before the export file's name and before the reject file's. The next pass leaves
// every call exported once and every record set aside once.
struct KillCase {
  const char* name;
  const char* kill_at;  // TOLLAVEN_TEST_KILL_AT of the tests' build
  const char* staged_after_kill;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillAroundTheRejectFileTest : public SetAsideE2ETest,
                                    public testing::WithParamInterface<KillCase> {};

TEST_P(KillAroundTheRejectFileTest, NothingIsLostOrDoubled) {
  Installation killed(testing_support::kTestTickExecutable);
  killed.MakeDatabase();
  killed.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  killed.WriteFile("data/7_a.med",
                   "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n"
                   "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n");
  auto r = killed.Run({"--debug"}, {{"TOLLAVEN_TEST_KILL_AT", GetParam().kill_at}});
  ASSERT_EQ(r.exit_status, 128 + SIGKILL) << r.out << r.err;
  testing_support::Shell("sqlite3 '" + killed.Path("tollaven.dat") +
                         "' 'SELECT prefix FROM cdr' > '" + killed.Path("staged") + "'");
  EXPECT_EQ(killed.ReadFile("staged"), GetParam().staged_after_kill);

  sleep(1);  // the next pass's files get names of their own
  r = killed.Run({"--debug"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string rejected;
  for (const auto& entry : fs::directory_iterator(killed.Path("data/rejected"))) {
    EXPECT_EQ(entry.path().extension(), ".rej") << entry.path();
    rejected += killed.ReadFile("data/rejected/" + entry.path().filename().string());
  }
  EXPECT_EQ(rejected,
            "; row 1 trunk 000123: leg without an open call\r\n"
            "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n");
  int lines = 0;
  for (const auto& entry : fs::directory_iterator(killed.Path("data"))) {
    if (entry.path().extension() != ".dat") continue;
    const std::string content = killed.ReadFile("data/" + entry.path().filename().string());
    lines += static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  }
  EXPECT_EQ(lines, 1) << "the call once";
  testing_support::Shell("sqlite3 '" + killed.Path("tollaven.dat") +
                         "' 'SELECT COUNT(*) FROM cdr' > '" + killed.Path("staged") + "'");
  EXPECT_EQ(killed.ReadFile("staged"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kills, KillAroundTheRejectFileTest,
    testing::Values(KillCase{"BeforeTheDeleteBegins", "exists:.rej", "X\nN\n"},
                    KillCase{"AfterTheCommitBeforeTheExportFilesName", "rename:.dat", ""},
                    KillCase{"AfterTheCommitBeforeTheRejectFilesName", "rename:.rej", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The tests' faults live in the tests' build only: the product's executable, asked for the same
// kill and a short tick, runs its pass to the end.
TEST_F(SetAsideE2ETest, TheProductsExecutableHasNoTestHook) {
  Installation product;
  product.MakeDatabase();
  product.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  product.WriteFile("data/7_a.med",
                    "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n"
                    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n");
  const auto r = product.Run(
      {"--debug"}, {{"TOLLAVEN_TEST_KILL_AT", "rename:.dat"}, {"TOLLAVEN_TEST_TICK_MS", "1"}});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  int exported = 0;
  for (const auto& entry : fs::directory_iterator(product.Path("data"))) {
    if (entry.path().extension() == ".dat") ++exported;
  }
  EXPECT_EQ(exported, 1);
}

}  // namespace
}  // namespace tollaven
