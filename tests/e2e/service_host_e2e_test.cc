// The built executable, run from a folder of its own like an installation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_locks.h"
#include "support/installation.h"

namespace tollaven {
namespace {

using testing_support::FileLock;
using testing_support::FileLockName;
using testing_support::Installation;
using testing_support::LockWholeFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the built executable through its command lines and checks exit codes, terminal output and
// the event log. The fixture gives each test its own installation, with a database and a recording
// substitute for systemctl. Short commands go through Run, which yields their result; long-running
// modes go through Start, after which a test waits for the start entry, sends a signal and
// collects the exit code with Wait. The event log is shared by all runs within one test, so
// expected entries add up from run to run. Error109 and Started110 build those entries so that
// they can be compared whole.
constexpr const char* kGoodIni = "[TollavenSvc]\r\nInterval=1\r\nRegExp1=^[NSXELBA] \\d{3} .*$\r\n";

// The first number tells the kind of entry: 1 for the errors built here, 0 for the start entry
// below and 2 for the warning about the JIT.
LoggedEvent Error109(const std::string& description, const std::string& procedure) {
  return {1, 109, description + "\r\nProcedure: " + procedure};
}

// The paths come from the installation because its folder differs between tests. The version is
// spelled out here and again in the --version cases, so a new version has to change both.
LoggedEvent Started110(const Installation& inst) {
  return {0, 110,
          "Service attempted to start with the following settings:\r\nVersion:1.4.0\r\n"
          "INI File: " +
              inst.Path("tollavensvc.ini") +
              "\r\nConnection String: Driver=SQLite3 ODBC Driver;Database=" +
              inst.Path("tollaven.dat") +
              ";LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;"};
}

class ServiceHostE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    // The script notes each call as one line in bin/calls next to itself, so the file shows the
    // order of calls, and its absence proves that systemctl was not run.
    inst.MakeDatabase();
    // A stand-in for systemctl that records its arguments and exits with $FAKE_SYSTEMCTL_RC.
    inst.WriteFile("bin/systemctl",
                   "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                   "exit \"${FAKE_SYSTEMCTL_RC:-0}\"\n");
    testing_support::Shell("chmod +x '" + inst.Path("bin/systemctl") + "'");
    // The placeholder file only serves to create the units folder that SystemdEnv points to.
    inst.WriteFile("units/.keep", "");
  }
  // Points the executable at the test's own unit folder and script, which keeps install and remove
  // away from the systemd of the machine. The argument is the exit code the script gives for every
  // call.
  std::map<std::string, std::string> SystemdEnv(const std::string& rc = "0") const {
    return {{"TOLLAVEN_UNIT_DIR", inst.Path("units")},
            {"TOLLAVEN_SYSTEMCTL", inst.Path("bin/systemctl")},
            {"FAKE_SYSTEMCTL_RC", rc}};
  }
  Installation inst;
};

// A typing error is the terminal's business: it says so there, with the exit status of a usage
// error, and leaves the service's log alone, as do the commands that only print.
TEST_F(ServiceHostE2ETest, InvalidArgumentIsReportedOnTheTerminalOnly) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {""}, {"--install", "now"}, {"  "}, {"-h"}}) {
    const auto r = inst.Run(args, SystemdEnv());
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid command-line argument\nTry 'tollavensvc --help' for the options.\n");
  }
  EXPECT_TRUE(inst.Events().empty());
  EXPECT_FALSE(inst.Exists("data"));
  EXPECT_FALSE(inst.Exists("bin/calls"));
  EXPECT_FALSE(inst.Exists("units/VantresoTollavenService.service"));
}

// The exit status of each way a command ends, and whether it leaves an entry in the log.
struct ExitCase {
  const char* name;
  const char* ini;  // nullptr: no INI file
  std::vector<std::string> arguments;
  int exit_status;
  bool logged;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatusTest : public ServiceHostE2ETest, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatusTest, TellsHowTheCommandEnded) {
  const ExitCase& c = GetParam();
  inst.MakeDatabase();
  if (c.ini != nullptr) inst.WriteFile("tollavensvc.ini", c.ini);
  const auto r = inst.Run(c.arguments, SystemdEnv(), 10s);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_EQ(!inst.Events().empty(), c.logged) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    testing::Values(
        ExitCase{"Help", kGoodIni, {"--help"}, 0, false},
        ExitCase{"Version", kGoodIni, {"--version"}, 0, false},
        ExitCase{"Debug", kGoodIni, {"--debug"}, 0, true},
        ExitCase{"Usage", kGoodIni, {"--debgu"}, 64, false},
        ExitCase{"NoIni", nullptr, {"--debug"}, 78, true},
        ExitCase{"NoRegExp1", "[TollavenSvc]\n", {"--debug"}, 78, true},
        ExitCase{"BadInterval", "[TollavenSvc]\nRegExp1=x\nInterval=x\n", {"--debug"}, 78, true},
        ExitCase{
            "BackupIsData", "[TollavenSvc]\nRegExp1=x\nBackupFolder=.\n", {"--debug"}, 78, true},
        ExitCase{"BackupUncreatable",
                 "[TollavenSvc]\nRegExp1=x\nBackupFolder=a/b/c\n",
                 {"--debug"},
                 69,
                 true},
        ExitCase{"StatusNotRunning", kGoodIni, {"--status"}, 3, false},
        ExitCase{"ServiceStartFails", "[TollavenSvc]\n", {}, 78, true}),
    [](const testing::TestParamInfo<ExitCase>& p) { return std::string(p.param.name); });

TEST_F(ServiceHostE2ETest, DebugWithoutIniFileFails) {
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_EQ(inst.Events(),
            std::vector<LoggedEvent>{
                Error109("INI file not found: " + inst.Path("tollavensvc.ini"), "oSVC_Start")});
  // Every entry is shown on the terminal outside the service mode.
  EXPECT_NE(r.err.find("INI file not found: "), std::string::npos);
}

TEST_F(ServiceHostE2ETest, DebugWithGoodIniWritesTheStartUpEntry) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 0);
  // Comparing the whole list also proves that a pass with nothing to read adds no entry of its
  // own.
  EXPECT_EQ(inst.Events(), std::vector<LoggedEvent>{Started110(inst)});
  EXPECT_TRUE(inst.Exists("data"));
}

class LockedIniTest : public ServiceHostE2ETest, public testing::WithParamInterface<FileLock> {};

// An editor or a deployment tool may hold a lock on the settings; they are read all the same.
TEST_P(LockedIniTest, IsReadAllTheSame) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  // The test process holds the lock for the whole run, because closing the descriptor would
  // release it. O_CLOEXEC keeps the descriptor out of the executable, which then meets the lock as
  // a stranger would.
  const int fd = ::open(inst.Path("tollavensvc.ini").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(LockWholeFile(fd, GetParam()));
  const auto r = inst.Run({"--debug"});
  ::close(fd);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(inst.Events(), std::vector<LoggedEvent>{Started110(inst)});
}

// Runs the test once for each kind of lock, as flock and fcntl locks are separate mechanisms on
// Linux.
INSTANTIATE_TEST_SUITE_P(Locks, LockedIniTest, testing::Values(FileLock::kFlock, FileLock::kFcntl),
                         FileLockName);

// Something at the INI path that is not a regular file fails the start at once, saying what it
// is, instead of waiting for a writer (a FIFO) or claiming that nothing is there.
TEST_F(ServiceHostE2ETest, AnIniPathThatIsNoRegularFileFailsTheStartAtOnce) {
  const std::string ini = inst.Path("tollavensvc.ini");
  ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
  auto r = inst.Run({"--debug"}, {}, 10s);
  EXPECT_EQ(r.exit_status, 78);
  ::unlink(ini.c_str());
  inst.WriteFile("tollavensvc.ini/.keep", "");
  r = inst.Run({"--debug"}, {}, 10s);
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_EQ(inst.Events(),
            (std::vector<LoggedEvent>{
                Error109("could not read " + ini + ": not a regular file", "oSVC_Start"),
                Error109("could not read " + ini + ": not a regular file", "oSVC_Start")}));
}

// Where the process may not map memory that is writable and executable (MemoryDenyWriteExecute
// in a unit does the same), PCRE2's JIT fails; the start says so in a warning instead of letting
// the passes run slower unnoticed.
TEST_F(ServiceHostE2ETest, AStartWithoutTheJitSaysSo) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  // Run is not used because the memory restriction has to be set between fork and execve. The
  // strings, argv and envp are built before the fork, so the child only has to make system calls;
  // the named strings must outlive the pointers taken from them.
  const std::string executable = inst.executable();
  const std::string log = "TOLLAVEN_EVENT_LOG=" + inst.event_log();
  const std::string out = inst.Path(".mdwe.out");
  char* const argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("--debug"),
                        nullptr};
  // The child gets this one variable and nothing else from the test's environment.
  char* const envp[] = {const_cast<char*>(log.c_str()), nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The refusal holds for this child and for what it executes.
    constexpr int kSetMdwe = 65;                  // PR_SET_MDWE, Linux 6.3
    constexpr unsigned long kRefuseExecGain = 1;  // PR_MDWE_REFUSE_EXEC_GAIN
    // Exit code 77 tells the parent that the kernel does not know the request, which becomes a
    // skip below. The child leaves through _exit so that it does not run the test program's own
    // exit handlers or flush its buffers.
    if (::prctl(kSetMdwe, kRefuseExecGain, 0UL, 0UL, 0UL) != 0) ::_exit(77);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::execve(executable.c_str(), argv, envp);
    ::_exit(127);
  }
  const int status = Installation::Wait(pid, 30s);
  if (status == 77) GTEST_SKIP() << "this kernel cannot refuse writable and executable memory";
  EXPECT_EQ(status, 0) << inst.ReadFile(".mdwe.out");
  // The start still succeeds, and the warning follows the start entry as a second one.
  EXPECT_EQ(inst.Events(),
            (std::vector<LoggedEvent>{
                Started110(inst),
                {2, 112,
                 "Record patterns run without PCRE2's JIT, so passes are slower: no more "
                 "memory"}}));
}

TEST_F(ServiceHostE2ETest, InstallAndRemoveGoThroughSystemctl) {
  auto r = inst.Run({"--install"}, SystemdEnv());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Service installed successfully\n");
  const std::string unit = inst.ReadFile("units/VantresoTollavenService.service");
  EXPECT_NE(unit.find("Description=Vantreso Tollaven Service\n"), std::string::npos);
  // The path is expected in quotes, which systemd needs when a path contains spaces.
  EXPECT_NE(unit.find("ExecStart=\"" + inst.executable() + "\"\n"), std::string::npos) << unit;
  for (const char* line :
       {"Type=notify\n", "Restart=on-failure\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n",
        "RestrictAddressFamilies=AF_UNIX\n", "WantedBy=multi-user.target\n"}) {
    // Each text includes its line break, so a longer value that merely begins the same way does
    // not match.
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // The reload comes first so that systemd knows the new unit before it is enabled.
  EXPECT_EQ(inst.ReadFile("bin/calls"), "daemon-reload\nenable VantresoTollavenService.service\n");

  r = inst.Run({"--remove"}, SystemdEnv());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Service removed successfully\n");
  EXPECT_FALSE(inst.Exists("units/VantresoTollavenService.service"));
  // The file still holds the two install calls. Removal runs in the opposite order: the unit is
  // disabled while systemd still knows it, and the reload follows.
  EXPECT_EQ(inst.ReadFile("bin/calls"),
            "daemon-reload\nenable VantresoTollavenService.service\n"
            "disable VantresoTollavenService.service\ndaemon-reload\n");
  EXPECT_TRUE(inst.Events().empty());
}

TEST_F(ServiceHostE2ETest, FailedInstallAndRemoveShowWarnings) {
  auto r = inst.Run({"--install"}, SystemdEnv("1"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // The first call, daemon-reload, already fails, and the message names it with the code the
  // script returned.
  EXPECT_EQ(r.err, "Service failed to install\nsystemctl daemon-reload exited with status 1\n");

  r = inst.Run({"--silentinstall"}, SystemdEnv("1"));
  EXPECT_EQ(r.exit_status, 1);
  // The silent variant reports the same failure through its exit code alone.
  EXPECT_EQ(r.out + r.err, "");

  // The test does not depend on whether the failed installs left a unit behind; rm -f accepts
  // both. The script returns 0 again for the removal, so the missing unit is the only reason left
  // for it to fail.
  testing_support::Shell("rm -f '" + inst.Path("units/VantresoTollavenService.service") + "'");
  r = inst.Run({"--remove"}, SystemdEnv());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Service failed to remove\nthere is no unit " +
                       inst.Path("units/VantresoTollavenService.service") + "\n");
  EXPECT_TRUE(inst.Events().empty());
}

TEST_F(ServiceHostE2ETest, ServiceModeStartsAndStopsCleanlyOnSigterm) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  const pid_t pid = inst.Start({});
  // The signal must wait for the start entry: before the process has set up its handling, SIGTERM
  // would simply end it and the exit code would not be 0.
  ASSERT_TRUE(inst.WaitForEvents(1, 10s));
  EXPECT_EQ(inst.Events(), std::vector<LoggedEvent>{Started110(inst)});
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 1s), 0);
}

TEST_F(ServiceHostE2ETest, ServiceModeWithAFailedStartExitsWithFailure) {
  const pid_t pid = inst.Start({});
  EXPECT_EQ(Installation::Wait(pid, 10s), 78);
  ASSERT_EQ(inst.Events().size(), 1u);
  EXPECT_EQ(inst.Events()[0].id, 109);
}

// Started from a terminal, outside systemd, the service mode says what it does instead of
// looking hung; under systemd it says nothing.
TEST_F(ServiceHostE2ETest, ServiceModeOutsideSystemdSaysSoOnStandardError) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  const std::string hint =
      "tollavensvc: running as the service outside systemd; --interactive runs it in the "
      "foreground, --help lists the options\n";
  // An empty NOTIFY_SOCKET counts as being outside systemd. In the second round the variable names
  // a path where nothing listens, and the service must still start and stop normally.
  for (const bool under_systemd : {false, true}) {
    const std::map<std::string, std::string> env = {
        {"NOTIFY_SOCKET", under_systemd ? inst.Path("notify") : ""}};
    const pid_t pid = inst.Start({}, env);
    // The second start adds to the same log, so its entry is the second one; waiting for 1 would
    // return at once.
    ASSERT_TRUE(inst.WaitForEvents(under_systemd ? 2 : 1, 10s));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(Installation::Wait(pid, 2s), 0);
    const std::string err = inst.ReadFile(".start.err");
    // The first check wants the full hint at the very start of the output, the second rules out
    // even its beginning anywhere when under systemd.
    EXPECT_EQ(err.rfind(hint, 0) == 0, !under_systemd) << err;
    EXPECT_EQ(err.find("tollavensvc: running"), under_systemd ? std::string::npos : 0u) << err;
  }
}

// The two print and end with 0; they take no lock, so they also run beside a running instance.
TEST_F(ServiceHostE2ETest, HelpAndVersionRunBesideARunningInstance) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  const pid_t pid = inst.Start({"--interactive"});
  ASSERT_TRUE(inst.WaitForEvents(1, 10s));
  // The " --Version " case shows that surrounding spaces and letter case do not matter for an
  // option.
  const struct {
    const char* option;
    const char* first_line;
  } cases[] = {{"--version", "tollavensvc 1.4.0\n"},
               {" --Version ", "tollavensvc 1.4.0\n"},
               {"--help", "Usage: tollavensvc [OPTION]\n"}};
  for (const auto& c : cases) {
    const auto r = inst.Run({c.option});
    EXPECT_EQ(r.exit_status, 0) << c.option;
    EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "") << c.option;
  }
  // The one entry is the start of the running instance.
  EXPECT_EQ(inst.Events().size(), 1u);  // no "Service already running."
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 2s), 0);
}

TEST_F(ServiceHostE2ETest, SecondInstanceIsRefusedWhileOneRuns) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  const pid_t pid = inst.Start({"--interactive"});
  ASSERT_TRUE(inst.WaitForEvents(1, 10s));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--install"}, {"--debug"}, {"--interactive"}, {}}) {
    const auto r = inst.Run(args, SystemdEnv());
    EXPECT_EQ(r.exit_status, 75);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Service already running.\n");
  }
  EXPECT_FALSE(inst.Exists("bin/calls"));
  // The running instance's log keeps its own entries only.
  EXPECT_EQ(inst.Events().size(), 1u);
  const auto status = inst.Run({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.out << status.err;
  EXPECT_EQ(status.out.substr(0, status.out.find('\n')), "Service: running");
  // The interactive window closes on a hang-up as on Ctrl-C.
  ::kill(pid, SIGHUP);
  EXPECT_EQ(Installation::Wait(pid, 2s), 0);
  EXPECT_NE(inst.ReadFile(".start.out")
                .find("Vantreso Tollaven Service\nService running in "
                      "interactive mode. Use this mode only for debugging "
                      "purposes.\n"),
            std::string::npos);
}

// A copy of the installation whose data folder is a link to this one's: both would take the
// same capture files and export their calls twice. The copy refuses to start, and says why.
TEST_F(ServiceHostE2ETest, ASecondInstallationOnTheSameDataFolderIsRefused) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  fs::create_directories(inst.Path("data"));
  Installation copy;
  copy.WriteFile("tollavensvc.ini", kGoodIni);
  copy.MakeDatabase();
  fs::create_directory_symlink(inst.Path("data"), copy.Path("data"));
  const pid_t pid = inst.Start({"--interactive"});
  ASSERT_TRUE(inst.WaitForEvents(1, 10s));
  const auto r = copy.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 69);
  const auto events = copy.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Error109("The data folder " + copy.Path("data/") +
                                    " is in use by another running service: another "
                                    "installation reaches the same folder. Only one service "
                                    "may use a data folder.",
                                "oSVC_Start"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 2s), 0);
  // Once the first has stopped, the copy runs.
  EXPECT_EQ(copy.Run({"--debug"}).exit_status, 0);
}

// A run killed without a stop is said at the next start, once; a stopped run leaves no trace.
TEST_F(ServiceHostE2ETest, ARunKilledWithoutAStopIsSaidAtTheNextStart) {
  inst.WriteFile("tollavensvc.ini", kGoodIni);
  inst.MakeDatabase();
  const pid_t pid = inst.Start({"--interactive"});
  ASSERT_TRUE(inst.WaitForEvents(1, 10s));
  // The start-up entry comes before the start has finished: the kill waits for the run's marker.
  for (int i = 0; i < 1000 && !inst.Exists("tollaven.status.running"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(inst.Exists("tollaven.status.running"));
  ::kill(pid, SIGKILL);
  Installation::Wait(pid, 10s);
  auto unclean = [&] {
    int n = 0;
    for (const LoggedEvent& e : inst.Events()) {
      if (e.id == 112 && e.text.find("The previous run ended without a stop at ") == 0) ++n;
    }
    return n;
  };
  EXPECT_EQ(unclean(), 0);
  EXPECT_EQ(inst.Run({"--debug"}).exit_status, 0);
  EXPECT_EQ(unclean(), 1);
  EXPECT_EQ(inst.Run({"--debug"}).exit_status, 0);
  EXPECT_EQ(unclean(), 1) << "the debug run stopped cleanly";
}

}  // namespace
}  // namespace tollaven
