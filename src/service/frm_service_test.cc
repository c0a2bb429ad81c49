/*
 * Drives the host window from a command line to its exit status against fakes, and checks what the
 * run leaves behind: boxes, terminal lines, log entries, locks asked for, folders and passes. A
 * test sets up the INI file and the fakes, calls Run or RunWithIni, then reads the fakes and the
 * form. The fakes belong to the fixture, so entries, boxes and counters pile up over several runs
 * in one test unless it clears them, while each run replaces the form. Tables of cases, as
 * parameterized suites or local arrays, cover command lines, failing starts and the conversion of
 * settings.
 */
#include "service/frm_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_log-fake.h"
#include "platform/host_loop-fake.h"
#include "platform/path.h"
#include "service/frm_service_test_support.h"
#include "service/settings.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

constexpr const char* kIni = "/opt/tollaven/tollavensvc.ini";
// The smallest file that lets a start succeed: RegExp1 is the one key without a default, as the
// rows of StartFailureTest and the test of the defaults show.
constexpr const char* kGoodIni = "[TollavenSvc]\nRegExp1=^N .*$\n";
// Paths the service completes itself get this separator, while a "/" already written in a setting
// stays. Expected paths therefore mix the two on Windows.
const std::string kSep(1, PathSeparator());
// Expected when the INI file has no ConnectionString: the database lies in the installation
// folder, not in its data folder. It must stay below kSep, because variables of one file are
// initialised in the order of their definition.
const std::string kDefaultConnection =
    "Driver=SQLite3 ODBC Driver;Database=/opt/tollaven" + kSep +
    "tollaven.dat;LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";

// Tests compare entries whole, so the line break and the procedure's name count as much as the
// description.
LoggedEvent Error109(const std::string& description, const std::string& procedure) {
  return {1, 109, description + "\r\nProcedure: " + procedure};
}

// `connection` is the text as the log shows it, with passwords masked, which may differ from the
// string the service uses.
LoggedEvent Started110(const std::string& connection) {
  return {0, 110,
          "Service attempted to start with the following settings:\r\nVersion:1.4.0\r\n"
          "INI File: /opt/tollaven/tollavensvc.ini\r\nConnection String: " +
              connection};
}

class FrmServiceTest : public testing_support::FakeEnvTest {
 protected:
  // The form is a member and not a local, so that a test can read variables() and passes_run()
  // after Main has returned. On a second call the new form is built before the old one is
  // destroyed.
  int Run(const std::vector<std::string>& arguments) {
    form = std::make_unique<frmService>(env);
    return form->Main(arguments);
  }
  // Tests call this in loops with the same path and count on the new text taking the place of the
  // old.
  int RunWithIni(const std::string& ini, const std::vector<std::string>& arguments) {
    fs.AddFile(kIni, ini);
    return Run(arguments);
  }

  // Null until the first Run. As a member of the derived class it is destroyed before the fakes in
  // the base class that its Env points to.
  std::unique_ptr<frmService> form;
};

// What one command line leads to.
struct CommandCase {
  // One element for each argument after the program's name, so {"--install now"} is a single
  // argument with a blank in it.
  std::vector<std::string> arguments;
  int installs;
  int removes;
  // The texts of the message boxes in the order shown; empty for the silent options and for
  // refused command lines.
  std::vector<std::string> boxes;
  int exit_status;
  // Also asks for the two lines on the terminal and for no run of the service host.
  bool invalid;
};
// GoogleTest finds this overload through the argument's type and uses it in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << Quoted(c.arguments); }

// The first base brings the fakes and Run, the second GetParam.
class CommandLineTest : public FrmServiceTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, ActsOnTheWholeCommandLine) {
  const CommandCase& c = GetParam();
  // With a usable INI file in place, a command line wrongly taken for a start would get far enough
  // to leave a log entry.
  fs.AddFile(kIni, kGoodIni);
  EXPECT_EQ(Run(c.arguments), c.exit_status);
  EXPECT_EQ(host.installs, c.installs);
  EXPECT_EQ(host.removes, c.removes);
  // Collected first and compared as one list, so a missing, extra or misplaced box fails the test.
  std::vector<std::string> boxes;
  for (const auto& b : window.boxes) {
    boxes.push_back(b.text);
    EXPECT_EQ(b.title, "Vantreso Tollaven Service");
  }
  EXPECT_EQ(boxes, c.boxes);
  // An invalid argument is the terminal's to hear of, never the service's log.
  EXPECT_TRUE(log.entries.empty());
  if (c.invalid) {
    EXPECT_EQ(window.printed_errors,
              (std::vector<std::string>{"Invalid command-line argument",
                                        "Try 'tollavensvc --help' for the options."}));
    EXPECT_EQ(host.runs, 0);
  }
  // These two hold for every row: none enters the loop, and the random generator is seeded even
  // when the command line is refused.
  EXPECT_FALSE(loop.ran);
  EXPECT_TRUE(random.seeded);
}

// Case and outer blanks of an argument do not matter, but it must be the only one and match an
// option in full. A blank argument is not the same as none: {""} ends with 64, whereas Run({})
// starts the service.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLineTest,
    testing::Values(CommandCase{{"--install"}, 1, 0, {"Service installed successfully"}, 0, false},
                    CommandCase{
                        {"  --INSTALL  "}, 1, 0, {"Service installed successfully"}, 0, false},
                    CommandCase{{"--Remove"}, 0, 1, {"Service removed successfully"}, 0, false},
                    CommandCase{{"--silentinstall"}, 1, 0, {}, 0, false},
                    CommandCase{{"--SilentRemove "}, 0, 1, {}, 0, false},
                    CommandCase{{"--help"}, 0, 0, {}, 0, false},
                    CommandCase{{" --VERSION"}, 0, 0, {}, 0, false},
                    CommandCase{{"--help", "me"}, 0, 0, {}, 64, true},
                    CommandCase{{"-h"}, 0, 0, {}, 64, true},
                    CommandCase{{"--install", "now"}, 0, 0, {}, 64, true},
                    CommandCase{{"--install now"}, 0, 0, {}, 64, true},
                    CommandCase{{"   "}, 0, 0, {}, 64, true}, CommandCase{{""}, 0, 0, {}, 64, true},
                    CommandCase{{"--debugx"}, 0, 0, {}, 64, true},
                    CommandCase{{"-install"}, 0, 0, {}, 64, true},
                    CommandCase{{"install"}, 0, 0, {}, 64, true}));

// The box's text stays; the reason follows on its own line, after the box and never without it.
TEST_F(FrmServiceTest, FailedRegistrationShowsOnlyTheWarningBoxAndItsReason) {
  // Registration and removal both fail for all four runs below; only the reporting differs between
  // the plain and the silent options.
  host.install_result = false;
  host.remove_result = false;
  host.failure_reason = "systemctl enable VantresoTollavenService.service exited with status 1";
  fs.AddFile(kIni, kGoodIni);
  EXPECT_EQ(Run({"--install"}), 1);
  EXPECT_EQ(Run({"--remove"}), 1);
  EXPECT_EQ(Run({"--silentinstall"}), 1);
  EXPECT_EQ(Run({"--silentremove"}), 1);
  // Four runs but two boxes: the silent options tell of their failure by the exit status alone.
  // ASSERT stops here, before the indexing below could go past the end.
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text, "Service failed to install");
  EXPECT_EQ(window.boxes[0].icon, Window::Icon::kExclamation);
  EXPECT_EQ(window.boxes[1].text, "Service failed to remove");
  EXPECT_EQ(window.boxes[1].icon, Window::Icon::kExclamation);
  // The parentheses make a vector of two copies of the reason, one for each box; the silent runs
  // print none.
  EXPECT_EQ(window.printed_errors, std::vector<std::string>(2, host.failure_reason));
  EXPECT_TRUE(log.entries.empty());
}

// No INI file is added here, so this also shows that installing does not depend on one.
TEST_F(FrmServiceTest, SuccessfulRegistrationShowsTheInformationBox) {
  EXPECT_EQ(Run({"--install"}), 0);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].icon, Window::Icon::kInformation);
}

TEST_F(FrmServiceTest, ASecondInstanceChangesNothingWhateverTheCommandLine) {
  lock.held_elsewhere = true;
  fs.AddFile(kIni, kGoodIni);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--install"},
                                             {"--remove"},
                                             {"--silentinstall"},
                                             {"--silentremove"},
                                             {"--debug"},
                                             {"--interactive"},
                                             {"nonsense"}}) {
    // The window outlives each form, so without this the check of the first line below would read
    // the message of an earlier round.
    window.printed_errors.clear();
    // A command line that is not understood gives 64 even while the lock is held elsewhere; every
    // other one, the empty one included, gives 75.
    EXPECT_EQ(Run(args), args == std::vector<std::string>{"nonsense"} ? 64 : 75);
    // The running instance's log is not this one's to write in: the terminal alone learns it.
    EXPECT_TRUE(log.entries.empty()) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(window.printed_errors.empty());
    // The EXPECT above does not end the test, so the list is checked again before it is indexed.
    // An empty command line only has to print something, and "nonsense" gets the text for an
    // invalid argument instead.
    if (!window.printed_errors.empty() && !args.empty() && args[0] != "nonsense") {
      EXPECT_EQ(window.printed_errors[0], "Service already running.");
    }
  }
  // The instance lock is asked for on the installation folder; the hold on the data folder, seen
  // in the next tests, is a separate one marked by "data:".
  EXPECT_EQ(lock.folder_asked, "/opt/tollaven");
  EXPECT_EQ(host.installs + host.removes + host.runs, 0);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(window.shown_title.empty());
  EXPECT_FALSE(loop.ran);
  // The lock comes before the start-up work: a refused instance has not even created the data
  // folder.
  EXPECT_FALSE(fs.FolderExists("/opt/tollaven/data"));
}

// Another installation whose data folder is this one (a copy, or a link to the folder) holds
// the data folder's lock: this one refuses to start, before it stages or exports anything.
TEST_F(FrmServiceTest, ADataFolderThatAnotherServiceUsesFailsTheStart) {
  // Registered without the closing slash, though the service asks with one, as the check of
  // folders_asked below shows; the fake has to treat both as the same folder.
  lock.held_elsewhere_folders.insert("data:/opt/tollaven/data");
  for (const char* mode : {"--debug", "--interactive"}) {
    // The log belongs to the fixture, so the entry of the first mode would otherwise be compared
    // along with that of the second.
    log.entries.clear();
    EXPECT_EQ(RunWithIni(kGoodIni, {mode}), 69) << mode;  // the data folder cannot be used
    EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Error109(
                               "The data folder /opt/tollaven/data/ is in use by another running "
                               "service: another installation reaches the same folder. Only one "
                               "service may use a data folder.",
                               "oSVC_Start")})
        << mode;
  }
  EXPECT_EQ(lock.folders_asked.back(), "data:/opt/tollaven/data/");
  // Each run builds a new form, so this speaks for the last mode only.
  EXPECT_EQ(form->passes_run(), 0);
}

// A data folder that may not be written cannot take the hold's file yet; nothing can be claimed
// or written there either, so the start goes on and every pass asks for the hold again first.
TEST_F(FrmServiceTest, ADataFolderThatMayNotBeWrittenIsHeldOnceItCanBe) {
  lock.data_folder_not_writable = true;
  EXPECT_EQ(RunWithIni(kGoodIni, {"--debug"}), 0);
  EXPECT_EQ(form->passes_run(), 1);
  // One request comes from the start and one from the single debug pass. A count of 1 would mean
  // that the pass no longer asks again.
  EXPECT_EQ(
      std::count(lock.folders_asked.begin(), lock.folders_asked.end(), "data:/opt/tollaven/data/"),
      2);
  // The start-up entry stands alone: a hold that could not be taken yet is not logged.
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Started110(kDefaultConnection)});
}

// They only print, so they run beside a running instance: no lock is asked for.
TEST_F(FrmServiceTest, HelpAndVersionPrintAndTakeNoLock) {
  // Were the lock asked for, both runs would end with 75 instead of 0.
  lock.held_elsewhere = true;
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(window.printed, std::vector<std::string>{"tollavensvc 1.4.0"});
  // Drops the version line, so that the first line read below is the first of the help.
  window.printed.clear();
  EXPECT_EQ(Run({"--help"}), 0);
  ASSERT_FALSE(window.printed.empty());
  EXPECT_EQ(window.printed[0], "Usage: tollavensvc [OPTION]");
  // Besides the options, the help has to name the INI file, the installation folder and the manual
  // page. Each text may stand on any line, hence the search through all of them.
  for (const char* option :
       {"--interactive", "--debug", "--install", "--silentinstall", "--remove", "--silentremove",
        "--help", "--version", "tollavensvc.ini", "/opt/tollaven", "tollavensvc(8)"}) {
    bool named = false;
    for (const std::string& line : window.printed) named |= line.find(option) != std::string::npos;
    EXPECT_TRUE(named) << option;
  }
  EXPECT_EQ(lock.folder_asked, "");
  EXPECT_TRUE(log.entries.empty());
  EXPECT_FALSE(fs.FolderExists("/opt/tollaven/data"));
  EXPECT_EQ(host.installs + host.removes + host.runs, 0);
}

TEST_F(FrmServiceTest, DebugRunsOnePassAtOnceAndEnds) {
  // Interval=500 is valid but without effect: debug mode sets the interval to -1 and runs its pass
  // without waiting for ticks.
  EXPECT_EQ(RunWithIni("[TollavenSvc]\nInterval=500\nRegExp1=^N .*$\n", {"--debug"}), 0);
  EXPECT_EQ(form->passes_run(), 1);
  EXPECT_EQ(form->variables().lngInterval, -1);
  EXPECT_FALSE(loop.ran);
  // Still zero, so no timer was started; the pass came from Main itself.
  EXPECT_EQ(loop.timer_period_ms, 0);
  EXPECT_TRUE(window.shown_title.empty());
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Started110(kDefaultConnection)});
}

TEST_F(FrmServiceTest, ServiceModeStartsThroughTheLoopAndStopsOnRequest) {
  fs.AddFile(kIni, kGoodIni);
  // One tick gives one pass, so without an Interval key a pass is due at every tick. The tick
  // after Stop would make it two if the loop still delivered it.
  loop.script = {FakeHostLoop::Event::kTimer, FakeHostLoop::Event::kStop,
                 FakeHostLoop::Event::kTimer};
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(host.runs, 1);
  EXPECT_TRUE(loop.ran);
  EXPECT_EQ(loop.ran_mode, HostLoop::Mode::kService);
  // The timer's period is one minute whatever the Interval; that setting counts ticks and does not
  // change the period.
  EXPECT_EQ(loop.timer_period_ms, 60000);
  // The service host is told once that the start succeeded; a failed start reports false, as the
  // next test shows.
  EXPECT_EQ(host.reported, std::vector<bool>{true});
  EXPECT_EQ(form->passes_run(), 1);  // the tick after Stop is never raised
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Started110(kDefaultConnection)});
}

TEST_F(FrmServiceTest, ServiceWhoseStartFailsEndsWithAFailure) {
  // A tick is on offer, so the zero passes below come from the failed start and not from an idle
  // loop.
  loop.script = {FakeHostLoop::Event::kTimer};
  EXPECT_EQ(Run({}), 78);  // no INI file
  EXPECT_EQ(host.reported, std::vector<bool>{false});
  EXPECT_EQ(form->passes_run(), 0);
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Error109(
                             "INI file not found: /opt/tollaven/tollavensvc.ini", "oSVC_Start")});
}

TEST_F(FrmServiceTest, ServiceThatCannotAttachEndsSilently) {
  // The service cannot be run by its host at all, so the start is never reached: no loop, no
  // entry, just status 1.
  host.run_result = false;
  fs.AddFile(kIni, kGoodIni);
  EXPECT_EQ(Run({}), 1);
  EXPECT_FALSE(loop.ran);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(FrmServiceTest, InteractiveShowsTheWindowAndRunsTheTimerUntilClosed) {
  fs.AddFile(kIni, "[TollavenSvc]\nInterval=2\nRegExp1=^N .*$\n");
  // Five ticks at Interval=2 give passes at ticks 2 and 4. If the tick after Close were delivered
  // as the sixth, there would be a third pass.
  loop.script = {FakeHostLoop::Event::kTimer, FakeHostLoop::Event::kTimer,
                 FakeHostLoop::Event::kTimer, FakeHostLoop::Event::kTimer,
                 FakeHostLoop::Event::kTimer, FakeHostLoop::Event::kClose,
                 FakeHostLoop::Event::kTimer};
  EXPECT_EQ(Run({"--interactive"}), 0);
  EXPECT_EQ(window.shown_title, "Vantreso Tollaven Service");
  EXPECT_EQ(window.shown_label,
            "Service running in interactive mode. Use this mode only for debugging purposes.");
  EXPECT_EQ(loop.ran_mode, HostLoop::Mode::kInteractive);
  EXPECT_TRUE(loop.held) << "a stop during the start would end the process";
  EXPECT_EQ(loop.timer_period_ms, 60000);
  EXPECT_EQ(form->passes_run(), 2);  // ticks 2 and 4 of five
  // Interactive mode runs without the service host, so there is nobody to report the start to.
  EXPECT_TRUE(host.reported.empty());
}

TEST_F(FrmServiceTest, InteractiveWhoseStartFailsEndsWithoutATimer) {
  // The section is there but RegExp1 is not, so the start fails with 78 before the loop and its
  // timer are reached.
  EXPECT_EQ(RunWithIni("[TollavenSvc]\n", {"--interactive"}), 78);
  EXPECT_FALSE(loop.ran);
  EXPECT_EQ(loop.timer_period_ms, 0);
}

TEST_F(FrmServiceTest, PassesRunEveryIntervalTicks) {
  fs.AddFile(kIni, "[TollavenSvc]\nInterval=3\nRegExp1=^N .*$\n");
  // Ten ticks at Interval=3 end one tick into the fourth round, so three passes run. The first
  // comes at tick 3, not at the start.
  loop.script.assign(10, FakeHostLoop::Event::kTimer);
  loop.script.push_back(FakeHostLoop::Event::kStop);
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(form->passes_run(), 3);  // ticks 3, 6 and 9
}

// One row of the start-up failure table: an INI file and the reported description.
struct StartFailure {
  // Becomes part of the test's name, so it may hold only letters and digits and must differ from
  // row to row.
  const char* name;
  // An empty text is not the same as nullptr: the file then exists and the start fails on the
  // missing RegExp1.
  const char* ini;  // nullptr: no INI file
  std::string description;
  int exit_status;  // 78 a setting is wrong, 69 a folder cannot be used
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public FrmServiceTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, FailsTheStartWithoutAStartUpEntryOrPass) {
  const StartFailure& c = GetParam();
  if (c.ini != nullptr) fs.AddFile(kIni, c.ini);
  EXPECT_EQ(Run({"--debug"}), c.exit_status);
  // The list has exactly one entry, so no start-up entry may stand beside the failure.
  EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Error109(c.description, "oSVC_Start")});
  EXPECT_EQ(form->passes_run(), 0);
}

// 3000000000 is a number but above 2147483647, the largest 32-bit integer, so its message differs
// from that for "five". /nope is not on the fake file system and only the last folder of a path is
// created, so /nope/cdr fails with 69. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartFailureTest,
    testing::Values(
        StartFailure{"NoIni", nullptr, "INI file not found: /opt/tollaven/tollavensvc.ini", 78},
        StartFailure{"NoRegExp1", "[TollavenSvc]\nRegExp2=x\n",
                     "Regular expression can not be empty (RegExp1): "
                     "/opt/tollaven/tollavensvc.ini",
                     78},
        StartFailure{"EmptyRegExp1", "[TollavenSvc]\nRegExp1=\n",
                     "Regular expression can not be empty (RegExp1): "
                     "/opt/tollaven/tollavensvc.ini",
                     78},
        StartFailure{"EmptyFile", "",
                     "Regular expression can not be empty (RegExp1): "
                     "/opt/tollaven/tollavensvc.ini",
                     78},
        StartFailure{"IntervalText", "[TollavenSvc]\nInterval=five\nRegExp1=x\n",
                     "Interval \"five\" is not a number", 78},
        StartFailure{"IntervalEmpty", "[TollavenSvc]\nInterval=\nRegExp1=x\n",
                     "Interval \"\" is not a number", 78},
        StartFailure{"IntervalOverflow", "[TollavenSvc]\nInterval=3000000000\nRegExp1=x\n",
                     "Interval \"3000000000\" is outside the range of a 32-bit integer", 78},
        StartFailure{"BackupParentMissing", "[TollavenSvc]\nRegExp1=x\nBackupFolder=/nope/cdr\n",
                     "could not create folder /nope/cdr" + kSep + ": No such file or directory",
                     69}),
    [](const testing::TestParamInfo<StartFailure>& p) { return std::string(p.param.name); });

// Typing errors and repeated keys do not stop the start, but they are said, once, before the
// start-up entry: a key typed wrong often explains what the service does next.
TEST_F(FrmServiceTest, UnknownAndRepeatedKeysAreWarnedOfAndTheStartGoesOn) {
  EXPECT_EQ(RunWithIni("[TollavenSvc]\nIntervall=5\nRegExp1=^N .*$\nBackupFloder=keep\n"
                       "interval=7\nInterval=9\n",
                       {"--debug"}),
            0);
  ASSERT_EQ(log.entries.size(), 2u);
  // All three remarks share one entry, in the order of their lines in the file.
  EXPECT_EQ(log.entries[0],
            (LoggedEvent{
                2, 112,
                "Settings of [TollavenSvc] that the service ignores:\r\n" + std::string(kIni) +
                    ":2: [TollavenSvc] Intervall: unknown key; did you mean Interval?\r\n" + kIni +
                    ":4: [TollavenSvc] BackupFloder: unknown key; did you mean "
                    "BackupFolder?\r\n" +
                    kIni +
                    ":6: [TollavenSvc] Interval: stands again; the one at line 5 counts "
                    "and this one is ignored"}));
  EXPECT_EQ(log.entries[1], Started110(kDefaultConnection));
  EXPECT_EQ(form->variables().lngInterval, -1);  // debug; the start read 7
  // The suggestion is only a remark: a misspelt BackupFolder does not turn the backup on.
  EXPECT_FALSE(form->variables().blnBackupEnabled);
}

// A run that never stopped (killed, the machine down) leaves its marker with the time of its
// last sign of life; the next start says so once, and a run that stops removes its own.
// (The marker lies beside the status file, whose path joins the fake's "/" folders with the
// platform's separator: on Windows the fake cannot hold it.)
#ifndef _WIN32
TEST_F(FrmServiceTest, AnEndWithoutAStopIsSaidAtTheNextStart) {
  fs.AddFile(kIni, kGoodIni);
  const std::string marker = "/opt/tollaven/tollaven.status.running";
  // The time in the marker is repeated in the warning below; it is not taken from the clock.
  fs.AddFile(marker, "2027-01-02 03:04:05\n");
  EXPECT_EQ(Run({"--debug"}), 0);
  // Without this, size() - 2 would wrap round to a huge index on a log that is too short.
  ASSERT_GE(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[log.entries.size() - 2],
            (LoggedEvent{2, 112,
                         "The previous run ended without a stop at 2027-01-02 03:04:05; the "
                         "first pass settles what it left"}));
  // The first pass says what it settled: here nothing was left unfinished.
  EXPECT_EQ(log.entries.back(),
            (LoggedEvent{2, 112,
                         "The first pass after the run that ended without a stop found nothing "
                         "of it unfinished"}));
  EXPECT_FALSE(fs.FileExists(marker)) << "a clean end";
  // Only the second run's entries matter from here: the first one stopped cleanly, so neither
  // remark may come again.
  log.entries.clear();
  EXPECT_EQ(Run({"--debug"}), 0);
  for (const LoggedEvent& e : log.entries) EXPECT_NE(e.id, 112) << e.text;
}
#endif

TEST_F(FrmServiceTest, DataFolderThatCannotBeCreatedFailsTheStart) {
  fs.AddFile(kIni, kGoodIni);
  // Given without the closing slash, while the message shows the folder as the service names it,
  // with one.
  fs.uncreatable.insert("/opt/tollaven/data");
  EXPECT_EQ(Run({"--debug"}), 69);
  EXPECT_EQ(
      log.entries,
      std::vector<LoggedEvent>{Error109(
          "could not create folder /opt/tollaven/data/: No such file or directory", "oSVC_Start")});
}

TEST_F(FrmServiceTest, DefaultsFillWhatTheIniFileLeavesOut) {
  EXPECT_EQ(RunWithIni(kGoodIni, {"--debug"}), 0);
  // Refers into the form, so it is valid only until another Run replaces that form.
  const ModuleVariables& v = form->variables();
  EXPECT_EQ(v.strDataFolder, "/opt/tollaven/data/");
  EXPECT_TRUE(fs.FolderExists("/opt/tollaven/data"));
  EXPECT_EQ(v.strRecordPattern, "^N .*$");
  EXPECT_EQ(v.strDateFormat, "dd/mm");
  EXPECT_EQ(v.strConnectionString, kDefaultConnection);
  EXPECT_FALSE(v.blnBackupEnabled);
  EXPECT_EQ(v.strBackupFolder, "");
}

TEST_F(FrmServiceTest, IntervalIsConvertedAsANumberAndAtLeastOne) {
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Results below 1 are raised to
  // 1: 0.4 rounds to 0 and then becomes 1, as -5 does.
  const struct {
    const char* value;
    int32_t expected;
  } cases[] = {{"1", 1},   {"3", 3},   {" 7 ", 7},
               {"0", 1},   {"-5", 1},  {"2.5", 2},
               {"3.5", 4}, {"0.4", 1}, {"2147483647", 2147483647}};
  for (const auto& c : cases) {
    // A loop of its own for each case, free of what an earlier run left in the last one.
    FakeHostLoop fresh_loop;
    env.host_loop = &fresh_loop;
    fresh_loop.script = {FakeHostLoop::Event::kStop};
    fs.AddFile(kIni, std::string("[TollavenSvc]\nRegExp1=x\nInterval=") + c.value + "\n");
    // Run as a service with nothing but a Stop, because debug mode would overwrite the interval
    // with -1.
    Run({});
    EXPECT_EQ(form->variables().lngInterval, c.expected) << c.value;
  }
}

TEST_F(FrmServiceTest, RecordPatternJoinsItsLinesWithCrLf) {
  // The lines are taken in order up to the first one that is missing or empty, so a RegExp3
  // without a RegExp2 is dropped and "a" stands alone.
  const struct {
    const char* ini_lines;
    const char* expected;
  } cases[] = {
      {"RegExp1=a\n", "a"},
      {"RegExp1=a\nRegExp2=b\n", "a\r\nb"},
      {"RegExp1=a\nRegExp2=b\nRegExp3=c\n", "a\r\nb\r\nc"},
      {"RegExp1=a\nRegExp3=c\n", "a"},  // RegExp3 needs a RegExp2
      {"RegExp1=a\nRegExp2=\nRegExp3=c\n", "a"},
  };
  for (const auto& c : cases) {
    RunWithIni(std::string("[TollavenSvc]\n") + c.ini_lines, {"--debug"});
    EXPECT_EQ(form->variables().strRecordPattern, c.expected) << c.ini_lines;
  }
}

TEST_F(FrmServiceTest, BackupFolderIsNormalisedAndCreated) {
  // The parent has to exist, since only the last folder of a path is created; the data folder is
  // made by the start itself.
  fs.AddFolder("/srv");
  // A relative name goes below the data folder and an absolute one stays where it is. A missing
  // closing separator is added in the platform's form, and a "/" already there is neither changed
  // nor doubled.
  const struct {
    const char* value;
    std::string folder;
  } cases[] = {
      {"backup", "/opt/tollaven/data/backup" + kSep},
      {"backup/", "/opt/tollaven/data/backup/"},
      {"/srv/cdr", "/srv/cdr" + kSep},
      {"/srv/cdr/", "/srv/cdr/"},
  };
  for (const auto& c : cases) {
    RunWithIni(std::string("[TollavenSvc]\nRegExp1=x\nBackupFolder=") + c.value + "\n",
               {"--debug"});
    EXPECT_TRUE(form->variables().blnBackupEnabled) << c.value;
    EXPECT_EQ(form->variables().strBackupFolder, c.folder) << c.value;
    EXPECT_TRUE(fs.FolderExists(c.folder)) << c.value;
  }
}

// Needs no fixture: both functions work on the text alone, and both must give the same result for
// the same value.
TEST(NormaliseFolderTest, BackupAndRejectFolderAbsoluteByThePlatformsConventions) {
  const std::string data = "/opt/tollaven/data/";
  const struct {
    const char* value;
    std::string folder;
  } cases[] = {
#ifdef _WIN32
      {"D:\\cdr", "D:\\cdr\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"cdr", data + "cdr\\"},
#else
      {"D:\\cdr", data + "D:\\cdr/"},  // only "/" in front makes a path absolute here
      {"\\\\server\\share", data + "\\\\server\\share/"},
      {"cdr", data + "cdr/"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseBackupFolder(c.value, data), c.folder) << c.value;
    EXPECT_EQ(NormaliseRejectFolder(c.value, data), c.folder) << c.value;
  }
}

TEST_F(FrmServiceTest, StartUpEntryShowsTheConnectionStringWithPasswordsMasked) {
  // A value is replaced by eight asterisks whatever its length, even when empty, along with the
  // blank before it. Key names match in any case but in full, so PWDX stays visible. A value in
  // braces may hold a semicolon; without braces it ends at the first one, which is why "et"
  // remains.
  const struct {
    const char* connection;
    const char* shown;
  } cases[] = {
      {"Database=a.dat;PWD=secret;", "Database=a.dat;PWD=********;"},
      {"Database=a.dat; password = s3cr;et", "Database=a.dat; password =********;et"},
      {"PassWord={a;b};Database=x", "PassWord=********;Database=x"},
      {"Database=a.dat;PWDX=visible;UID=me", "Database=a.dat;PWDX=visible;UID=me"},
      {"Database=a.dat;Pwd=", "Database=a.dat;Pwd=********"},
      {"", ""},
  };
  for (const auto& c : cases) {
    log.entries.clear();
    RunWithIni(std::string("[TollavenSvc]\nRegExp1=x\nConnectionString=") + c.connection + "\n",
               {"--debug"});
    EXPECT_EQ(log.entries, std::vector<LoggedEvent>{Started110(c.shown)}) << c.connection;
    // Only the logged text is masked; the form keeps the string as written. In the last row an
    // empty ConnectionString stays empty and is not replaced by the default.
    EXPECT_EQ(form->variables().strConnectionString, c.connection);
  }
}

}  // namespace
}  // namespace tollaven
