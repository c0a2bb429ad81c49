// "--install" and "--remove" of the built executable against a stand-in for systemctl: the unit
// they write, the paths they refuse, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

using testing_support::Installation;
using testing_support::Shell;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUnit = "VantresoTollavenService.service";

// The unit folder and a systemctl that records its arguments, prints a line and fails for the
// verbs in $FAKE_SYSTEMCTL_FAIL; both outside the installation, whose folder name may be odd.
class SystemdStandIn {
 public:
  // The script finds its log through $0, so the log lies beside it whatever the working folder is.
  // It logs before it decides to fail, so failed calls appear in Calls() too.
  SystemdStandIn() {
    fs::create_directories(units());
    fs::create_directories(tools_.path() + "/bin");
    // The blanks around the variable and around $1 make the match one of whole words: with
    // "enable" set, the verb "enable" fails and "disable" does not. A failing verb writes one line
    // to each output stream, and the reasons expected below hold both, joined by a blank.
    Write(systemctl(),
          "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
          "case \" $FAKE_SYSTEMCTL_FAIL \" in *\" $1 \"*)\n"
          "  echo \"Failed to $1 unit: Access denied\" >&2\n  echo \"(as told)\"; exit 4;;\n"
          "esac\nexit 0\n");
    // A file made by fopen has no execute permission, and without it the script could not be
    // started.
    fs::permissions(systemctl(), fs::perms::owner_all);
  }
  std::string units() const { return tools_.path() + "/units"; }
  std::string unit() const { return units() + "/" + kUnit; }
  std::string systemctl() const { return tools_.path() + "/bin/systemctl"; }
  // Empty when systemctl was never run, because Read() gives an empty text for a file it cannot
  // open. The refusal test relies on that.
  std::string Calls() const { return Read(tools_.path() + "/bin/calls"); }
  // The failing verbs are separated by blanks and hold for one run only, since the map is passed
  // anew to each run. With the default none fails.
  std::map<std::string, std::string> Env(const std::string& failing_verbs = "") const {
    return {{"TOLLAVEN_UNIT_DIR", units()},
            {"TOLLAVEN_SYSTEMCTL", systemctl()},
            {"FAKE_SYSTEMCTL_FAIL", failing_verbs}};
  }
  // Replaces a file that is already there. Its folder must exist, which is why the constructor
  // makes the folders first.
  static void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // A missing file and an empty one look the same here, so the tests ask fs::exists where the
  // difference matters.
  static std::string Read(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  TempDir tools_;
};

// systemd's own check of a unit file, when the tool is here: exit status 0 and no complaint (the
// manual pages that Documentation= names are not looked up).
void ExpectSystemdAcceptsTheUnit(const std::string& unit) {
  // Without the tool the test still stands on its own check of the ExecStart line.
  if (Shell("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    std::printf("systemd-analyze is not installed; the unit is not verified\n");
    return;
  }
  // The tool's output goes to a file beside the unit so that a failure can show it. Plain double
  // quotes are enough for these paths: the odd folder name is in the unit's text, not in its path.
  const std::string out = unit + ".verify";
  const int rc = Shell("systemd-analyze verify --man=no \"" + unit + "\" >\"" + out + "\" 2>&1");
  EXPECT_EQ(rc, 0) << SystemdStandIn::Read(out);
}

// Both folder suites share this type. For accepted folders exec_folder is the form in the unit;
// for refused ones it is the form in which the error message shows the folder.
struct FolderCase {
  const char* name;
  const char* folder;
  const char* exec_folder;  // the folder as ExecStart has it
};
// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class InstallFolderTest : public testing::TestWithParam<FolderCase> {};

// The executable word is quoted as systemd reads it: blanks stay inside the quotes, "%" is
// doubled, "$" stays as it is (systemd expands no variable in the executable's name).
TEST_P(InstallFolderTest, WritesAUnitThatSystemdRunsAsItIs) {
  const FolderCase& c = GetParam();
  SystemdStandIn systemd;
  Installation inst(TOLLAVEN_SVC_PATH, c.folder);
  const auto r = inst.Run({"--install"}, systemd.Env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Service installed successfully\n");
  const std::string unit = SystemdStandIn::Read(systemd.unit());
  // Cuts the case's folder off the end, which leaves the parent with its slash. Putting
  // exec_folder there gives the expected path: for "100%n" five characters go and "100%%n" takes
  // their place.
  const std::string folder =
      inst.folder().substr(0, inst.folder().size() - std::string(c.folder).size());
  // The newlines at both ends make this a check of the whole line, so an argument after the path
  // would fail it.
  EXPECT_NE(unit.find("\nExecStart=\"" + folder + c.exec_folder + "/tollavensvc\"\n"),
            std::string::npos)
      << unit;
  ExpectSystemdAcceptsTheUnit(systemd.unit());
}

INSTANTIATE_TEST_SUITE_P(Folders, InstallFolderTest,
                         testing::Values(FolderCase{"Plain", "opt", "opt"},
                                         FolderCase{"Dollar", "dol$X", "dol$X"},
                                         FolderCase{"DoubleDollar", "a$$b${HOME}", "a$$b${HOME}"},
                                         FolderCase{"Percent", "100%n", "100%%n"},
                                         FolderCase{"Blanks", "my cdr  files", "my cdr  files"},
                                         FolderCase{"Semicolon", "a ; b", "a ; b"},
                                         FolderCase{"Utf8", "caf\xC3\xA9", "caf\xC3\xA9"}),
                         [](const testing::TestParamInfo<FolderCase>& p) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the folder itself could not serve.
                           return std::string(p.param.name);
                         });

class InstallRefusalTest : public testing::TestWithParam<FolderCase> {};

// A path that systemd cannot run is refused before anything is written: a newline would even
// add lines of its own to the unit.
TEST_P(InstallRefusalTest, RefusesAPathThatSystemdCannotRun) {
  const FolderCase& c = GetParam();
  SystemdStandIn systemd;
  Installation inst(TOLLAVEN_SVC_PATH, c.folder);
  // Both options run in the same installation, and the checks after the loop cover the two
  // together. The silent one differs only in saying nothing.
  for (const char* option : {"--install", "--silentinstall"}) {
    const auto r = inst.Run({option}, systemd.Env());
    EXPECT_EQ(r.exit_status, 1) << option;
    EXPECT_EQ(r.out, "") << option;
    if (std::string(option) == "--install") {
      // A search from the end limited to position 0 finds the text only at the very start, so this
      // is a prefix test.
      EXPECT_EQ(r.err.rfind("Service failed to install\nsystemd cannot run an executable whose "
                            "path ",
                            0),
                0u)
          << r.err;
      EXPECT_NE(r.err.find(c.exec_folder), std::string::npos) << r.err;
      // One newline ends the heading and one ends the reason. A folder's newline printed raw would
      // make three.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(fs::exists(systemd.unit()));
  // The unit is written under this name first, so a write that had begun would show here even
  // without a finished unit.
  EXPECT_FALSE(fs::exists(systemd.unit() + ".partial"));
  EXPECT_EQ(systemd.Calls(), "");
  EXPECT_TRUE(inst.Events().empty());
}

// The message escapes control characters and bytes that are not UTF-8, and shows quotes and
// backslashes as they are. The byte E9 alone is refused, while the same letter as C3 A9 is
// accepted in the suite above.
INSTANTIATE_TEST_SUITE_P(Folders, InstallRefusalTest,
                         testing::Values(FolderCase{"Newline", "a\nExecStart=/usr/bin/touch x",
                                                    "a\\x0AExecStart=/usr/bin/touch x"},
                                         FolderCase{"Tab", "a\tb", "a\\x09b"},
                                         FolderCase{"Quote", "it's", "it's"},
                                         FolderCase{"DoubleQuote", "a\"b", "a\"b"},
                                         FolderCase{"Backslash", "a\\b", "a\\b"},
                                         FolderCase{"Latin1", "caf\xE9", "caf\\xE9"}),
                         [](const testing::TestParamInfo<FolderCase>& p) {
                           return std::string(p.param.name);
                         });

// What one failing systemctl verb leaves behind.
struct FailureCase {
  const char* name;
  const char* option;
  const char* unit_before;  // nullptr: none
  const char* failing_verbs;
  // The whole log in order, one call a line, with the calls that undo a half-done change.
  const char* calls;
  // The second line of the error output, without its newline.
  const char* reason;
  bool unit_after_is_before;  // otherwise the freshly written unit stays (never on failure)
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedCommandTest : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedCommandTest, LeavesThingsAsTheyWereAndSaysWhy) {
  const FailureCase& c = GetParam();
  SystemdStandIn systemd;
  Installation inst;
  // The old unit is written directly, not installed, so the log holds nothing but the calls of the
  // run under test.
  if (c.unit_before != nullptr) SystemdStandIn::Write(systemd.unit(), c.unit_before);
  const bool install = std::string(c.option) == "--install";
  const auto r = inst.Run({c.option}, systemd.Env(c.failing_verbs));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            std::string(install ? "Service failed to install\n" : "Service failed to remove\n") +
                c.reason + "\n");
  EXPECT_EQ(systemd.Calls(), c.calls);
  if (c.unit_before == nullptr) {
    EXPECT_FALSE(fs::exists(systemd.unit()));
  } else {
    // Compared byte for byte: a rewritten unit would not do, even if it were valid.
    EXPECT_EQ(SystemdStandIn::Read(systemd.unit()), c.unit_before);
  }
  EXPECT_FALSE(fs::exists(systemd.unit() + ".partial"));
  EXPECT_TRUE(inst.Events().empty());
}

// Its path is not that of any installation here, so a unit put back can be told from one freshly
// written.
constexpr const char* kOldUnit = "[Service]\nExecStart=/old/tollavensvc\n";

// The trailing calls are the undoing. A failed enable is followed by a second reload, so that
// systemd drops the unit taken back; a remove whose reload fails enables the service again. A
// failed disable needs no further call, as nothing has changed yet. The verb fails for the whole
// run, so in the first case the undoing reload fails as well, and the report still has a single
// reason.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedCommandTest,
    testing::Values(
        FailureCase{"InstallWhoseReloadFails", "--install", nullptr, "daemon-reload",
                    "daemon-reload\ndaemon-reload\n",
                    "systemctl daemon-reload exited with status 4: Failed to daemon-reload "
                    "unit: Access denied (as told)",
                    true},
        FailureCase{"InstallWhoseEnableFails", "--install", nullptr, "enable",
                    "daemon-reload\nenable VantresoTollavenService.service\ndaemon-reload\n",
                    "systemctl enable VantresoTollavenService.service exited with status 4: "
                    "Failed to enable unit: Access denied (as told)",
                    true},
        FailureCase{"ReinstallWhoseEnableFailsKeepsTheOldUnit", "--install", kOldUnit, "enable",
                    "daemon-reload\nenable VantresoTollavenService.service\ndaemon-reload\n",
                    "systemctl enable VantresoTollavenService.service exited with status 4: "
                    "Failed to enable unit: Access denied (as told)",
                    true},
        FailureCase{"RemoveWhoseDisableFails", "--remove", kOldUnit, "disable",
                    "disable VantresoTollavenService.service\n",
                    "systemctl disable VantresoTollavenService.service exited with status 4: "
                    "Failed to disable unit: Access denied (as told)",
                    true},
        FailureCase{"RemoveWhoseReloadFails", "--remove", kOldUnit, "daemon-reload",
                    "disable VantresoTollavenService.service\ndaemon-reload\n"
                    "enable VantresoTollavenService.service\n",
                    "systemctl daemon-reload exited with status 4: Failed to daemon-reload "
                    "unit: Access denied (as told)",
                    true}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A remove whose disabling failed keeps the unit, so the next remove still goes to systemctl.
TEST(FailedRemoveTest, ALaterRemoveTriesAgain) {
  SystemdStandIn systemd;
  Installation inst;
  ASSERT_EQ(inst.Run({"--install"}, systemd.Env()).exit_status, 0);
  EXPECT_EQ(inst.Run({"--remove"}, systemd.Env("disable")).exit_status, 1);
  const auto r = inst.Run({"--remove"}, systemd.Env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Service removed successfully\n");
  EXPECT_FALSE(fs::exists(systemd.unit()));
  // The log runs on over all three runs: two calls of the install, the one disable that failed,
  // then the two of the remove that succeeds.
  EXPECT_EQ(systemd.Calls(),
            "daemon-reload\nenable VantresoTollavenService.service\n"
            "disable VantresoTollavenService.service\n"
            "disable VantresoTollavenService.service\ndaemon-reload\n");
}

// The file errors and a missing tool are reasons as well.
TEST(FailedCommandReasonTest, NamesTheFileOrTheToolThatFailed) {
  SystemdStandIn systemd;
  Installation inst;
  auto env = systemd.Env();
  // Only the folder is wrong here and systemctl still works, so the error can come from nothing
  // but the file.
  env["TOLLAVEN_UNIT_DIR"] = systemd.units() + "/missing";
  auto r = inst.Run({"--install"}, env);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Service failed to install\ncould not write " + systemd.units() + "/missing/" +
                       kUnit + ".partial: No such file or directory\n");
  // The same missing folder gives another reason here, because a remove looks for the unit and
  // writes none.
  r = inst.Run({"--remove"}, env);
  EXPECT_EQ(r.err, "Service failed to remove\nthere is no unit " + systemd.units() + "/missing/" +
                       kUnit + "\n");

  env = systemd.Env();
  // The unit folder is good again, so the unit can be written and the first systemctl call is what
  // fails.
  env["TOLLAVEN_SYSTEMCTL"] = systemd.units() + "/no-systemctl";
  r = inst.Run({"--install"}, env);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "Service failed to install\ncould not run systemctl daemon-reload: No such file or "
            "directory\n");
  // A tool that cannot be started is undone like one that fails: the unit already written is taken
  // away again.
  EXPECT_FALSE(fs::exists(systemd.unit()));
}

}  // namespace
}  // namespace tollaven
