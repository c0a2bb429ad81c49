// "--check" through the built executable: the settings read as a start reads them, every problem
// named with its line, and nothing written anywhere.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

// Records as a PBX prints them: a call, an "S" whose leg has no duration and its "E" (both set
// aside), an "X" with no call open (set aside), an "S" that waits for its last leg, text the
// pattern does not match, and a record cut in the middle of its line at the end.
constexpr const char* kMixedCapture =
    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
    "S 006 00 DN2011  T000123 14/02 11:00 0123456789\r\n"
    "E 006 00 DN2013  T000123 14/02 11:05 00:01:00\r\n"
    "not a record\r\n"
    "X 008 00 DN3002  T000124 14/02 13:04\r\n"
    "S 004 00 T000125 DN2011  14/02 10:00 00:02:00\r\n"
    "N 002 00 DN20";

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What follows `tag` on each line of `out` that has it, sorted.
std::vector<std::string> Tagged(const std::string& out, const std::string& tag) {
  std::vector<std::string> found;
  for (const std::string& line : LinesOf(out)) {
    if (line.starts_with(tag)) found.push_back(line.substr(tag.size()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// An export line with its group identifier (columns 3 to 39), which each pass makes anew, as
// "G"s where it had one.
std::string WithoutGroupId(std::string line) {
  for (size_t i = 2; i < 39 && i < line.size(); ++i) {
    if (line[i] != ' ') line[i] = 'G';
  }
  return line;
}

// The oracle: the same capture files through "--check" and through a real pass of "--debug" give
// the same export lines, the same records set aside with the same reasons, the same text not
// matched and the same summary; and the check leaves nothing anywhere.
TEST_F(CheckE2ETest, CaptureFilesGiveWhatARealPassOfThemGives) {
  const std::vector<std::string> names = {"12_20131204.med", "7_20131204_a.med",
                                          "7_20131204_b.med"};
  std::vector<std::string> arguments = {"--check"};
  for (const std::string& name : names) {
    inst.WriteFile("try/" + name, testing_support::ReadSourceFile("examples/data/" + name));
    arguments.push_back(inst.Path("try/" + name));
  }
  inst.WriteFile("try/9_mixed.med", kMixedCapture);
  arguments.push_back(inst.Path("try/9_mixed.med"));
  const std::string database = inst.ReadFile("tollaven.dat");

  const auto check = inst.Run(arguments);
  EXPECT_EQ(check.exit_status, 65) << check.out << check.err;
  EXPECT_EQ(check.err, "");
  EXPECT_FALSE(inst.Exists("data"));
  EXPECT_EQ(inst.ReadFile("tollaven.dat"), database);
  EXPECT_FALSE(inst.Exists("tollaven.status"));
  EXPECT_TRUE(inst.Events().empty()) << "the check writes nothing to the log";
  for (const std::string& name : names) EXPECT_TRUE(inst.Exists("try/" + name));

  for (const std::string& name : names) {
    inst.WriteFile("data/" + name, testing_support::ReadSourceFile("examples/data/" + name));
  }
  inst.WriteFile("data/9_mixed.med", kMixedCapture);
  const auto pass = inst.Run({"--debug"});
  ASSERT_EQ(pass.exit_status, 0) << pass.err;

  std::vector<std::string> exported;
  std::vector<std::string> reasons;
  std::vector<std::string> unmatched;
  for (const auto& entry : fs::recursive_directory_iterator(inst.Path("data"))) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file()) continue;
    const std::vector<std::string> lines =
        LinesOf(inst.ReadFile(fs::relative(entry.path(), inst.folder()).string()));
    if (file.ends_with(".dat")) {
      for (const std::string& line : lines) exported.push_back(WithoutGroupId(line));
    } else if (file.ends_with(".med.rej")) {
      unmatched.insert(unmatched.end(), lines.begin() + 1, lines.end());
    } else if (file.ends_with(".rej")) {
      for (const std::string& line : lines) {
        if (line.starts_with("; row ")) reasons.push_back(line.substr(line.find(": ") + 2));
      }
    }
  }
  std::sort(exported.begin(), exported.end());
  std::sort(reasons.begin(), reasons.end());
  std::sort(unmatched.begin(), unmatched.end());
  std::vector<std::string> checked;
  for (const std::string& line : Tagged(check.out, "    export:    ")) {
    checked.push_back(WithoutGroupId(line));
  }
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked.size(), 14u);
  EXPECT_EQ(checked, exported);
  EXPECT_EQ(Tagged(check.out, "    set aside: "), reasons);
  EXPECT_EQ(reasons.size(), 3u);
  EXPECT_EQ(Tagged(check.out, "    not matched: "), unmatched);
  EXPECT_EQ(unmatched, (std::vector<std::string>{"N 002 00 DN20", "not a record"}));
  EXPECT_NE(check.out.find("In memory, " + pass.out), std::string::npos) << check.out << pass.out;
}

TEST_F(CheckE2ETest, ARecordIsShownWithItsLinesAndWhatBecameOfIt) {
  inst.WriteFile("7_a.med", kMixedCapture);
  const auto r = inst.Run({"--check", inst.Path("7_a.med")});
  EXPECT_EQ(r.exit_status, 65) << r.out;
  EXPECT_NE(r.out.find(inst.Path("7_a.med") + ": 5 records staged\n"
                                              "  record 1 (row 1), site 7, trunk 000123:\n"
                                              "    staged:    N 001 00 DN2011  T000123 14/02 "
                                              "09:05 00:01:30 0123456789\n"
                                              "    export:    N "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  record 2 (row 2), site 7, trunk 000123:\n"
                       "    staged:    S 006 00 DN2011  T000123 14/02 11:00 0123456789\n"
                       "    set aside: stopped: line 1 has fewer than 9 tokens, which an "
                       "outgoing call needs\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    staged:    X 008 00 DN3002  T000124 14/02 13:04\n"
                       "    set aside: leg without an open call\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    staged:    S 004 00 T000125 DN2011  14/02 10:00 00:02:00\n"
                       "    waits:     staged, for the rest of its call"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  set aside, 2 lines not matched by the record pattern:\n"
                       "    not matched: not a record\n"
                       "    not matched: N 002 00 DN20\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("What the pass would report:\n  Event 111 (warning): "), std::string::npos);
}

// The exit status of "--check" with capture files: 0 when every record goes out or waits, 65 for
// a file that sets records or text aside or that a pass leaves alone, 66 for a file that cannot
// be read, 64 for two files of one name, and 78 for a setting, which comes first.
TEST_F(CheckE2ETest, ExitStatusesWithCaptureFiles) {
  const std::string good =
      "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
      "S 004 00 T000125 DN2011  14/02 10:00 00:02:00\r\n";
  inst.WriteFile("in/7_good.med", good);
  inst.WriteFile("in/7_mixed.med", kMixedCapture);
  inst.WriteFile("in/7_nothing.med", "nothing a pattern matches\r\n");
  inst.WriteFile("in/7_blank.med", "\r\n   \r\n");
  inst.WriteFile("in/7_good.MED", good);
  inst.WriteFile("other/7_good.med", good);
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the installation
    std::string ini;                 // empty: the example's
    int status;
    const char* said;  // on standard output or error
  };
  const std::string bad_key = "[TollavenSvc]\r\nRegExp1=^[NS] .*$\r\nIntervall=5\r\n";
  const std::string bad_pattern = "[TollavenSvc]\r\nRegExp1=^N (.*$\r\n";
  const std::vector<Case> cases = {
      {"RecordsThatGoOutOrWait", {"in/7_good.med"}, "", 0, "    waits:     staged"},
      {"AFileOfBlankLines", {"in/7_blank.med"}, "", 0, "7_blank.med: no record staged"},
      {"RecordsAndTextSetAside", {"in/7_good.med", "in/7_mixed.med"}, "", 65, "set aside: "},
      {"AFileInWhichNothingMatches", {"in/7_nothing.med"}, "", 65, "it was set aside whole"},
      {"ANameAPassLeavesAlone", {"in/7_good.MED"}, "", 65, "not named as a capture file"},
      {"AFileThatIsNotThere", {"in/7_missing.med"}, "", 66, "7_missing.med: cannot be tried: "},
      {"TwoFilesOfOneName", {"in/7_good.med", "other/7_good.med"}, "", 64, "have one name"},
      {"ASettingToMend", {"in/7_good.med"}, bad_key, 78, "    export:    N "},
      {"APatternThatDoesNotCompile",
       {"in/7_good.med"},
       bad_pattern,
       78,
       "The capture files are not tried"},
  };
  for (const Case& c : cases) {
    inst.WriteFile(
        "tollavensvc.ini",
        c.ini.empty() ? testing_support::ReadSourceFile("examples/tollavensvc.ini") : c.ini);
    std::vector<std::string> arguments = {"--check"};
    for (const std::string& file : c.files) arguments.push_back(inst.Path(file));
    const auto r = inst.Run(arguments);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_FALSE(inst.Exists("data")) << c.name;
    EXPECT_TRUE(inst.Events().empty()) << c.name;
  }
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
