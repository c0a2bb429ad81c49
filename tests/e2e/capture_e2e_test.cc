// The built tollavencap: its command line, its service mode with systemd's notifications, and
// the example capture files streamed through a TCP source and a pseudo-terminal and then
// exported by tollavensvc exactly as when the same files are dropped in directly.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;
using namespace std::chrono_literals;

// It ends inside [TollavenCapture], so a key appended straight after it belongs to that section,
// while a source needs its own header first. The two one-second settings keep the tests short,
// because records are published soon after the line goes quiet.
constexpr const char* kBaseIni =
    "[TollavenSvc]\nRegExp1=^N.*$\n[TollavenCapture]\nQuietSeconds=1\nPublishSeconds=1\n";

// Connects to 127.0.0.1:port, trying for up to 10 s while the program starts.
int ConnectWhenListening(uint16_t port) {
  // 200 tries with 50 ms between them make the 10 s. The descriptor of the first try that succeeds
  // belongs to the caller, who closes it; for the capture it is already a real connection of the
  // source.
  for (int i = 0; i < 200; ++i) {
    const int fd = testing_support::ConnectToLoopback(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// Returns without a word when a write fails, so a test learns of lost bytes only from what it
// compares later.
void WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // Small pieces with pauses, so that the records arrive the way a PBX prints them.
    const size_t n = std::min<size_t>(37, bytes.size() - at);
    // A write may take fewer bytes than asked, so the position moves by what was really written. A
    // 58-byte call record goes out as 37 and then 21 bytes, so the capture has to join a record
    // from several reads.
    const ssize_t done = ::write(fd, bytes.data() + at, n);
    if (done <= 0) return;
    at += static_cast<size_t>(done);
    std::this_thread::sleep_for(2ms);
  }
}

// The socket that stands in for systemd's NOTIFY_SOCKET.
class NotifySocket {
 public:
  // Binds the socket at once, so the object has to exist before the program is started with its
  // path; a datagram sent to a path nobody has bound is lost. The path must fit in sun_path with
  // its closing zero.
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~NotifySocket() { ::close(fd_); }
  // A copy would hold the same descriptor, and both destructors would close it.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  const std::string& path() const { return path_; }
  // Messages until one contains `wanted` (true) or the time is up (false); all kept in seen.
  bool WaitFor(const std::string& wanted, std::chrono::milliseconds timeout) {
    // Each call reads on from where the last one stopped and does not look back through seen. A
    // message that went by while another text was awaited is not found again, so tests must wait
    // for texts in the order the program sends them.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in steps of 50 ms brings the loop back to the deadline check even when no message
      // comes, so a call overruns its timeout by little more than one step.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) continue;
      // On a datagram socket one recv gives one whole message, so a text is not split between two
      // entries and searching the newest entry is enough.
      seen.emplace_back(buffer, static_cast<size_t>(n));
      if (seen.back().find(wanted) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> seen;

 private:
  std::string path_;
  int fd_ = -1;
};

// The test framework builds a new fixture for each test, so each has an installation of its own,
// with tollavencap copied in or linked by AddProgram and chosen as the program that is run. A test
// that needs the service too switches with UseProgram and must switch back before it starts the
// capture again.
class CaptureE2ETest : public testing::Test {
 protected:
  CaptureE2ETest() {
    inst.AddProgram(TOLLAVEN_CAP_PATH, "tollavencap");
    inst.UseProgram("tollavencap");
  }
  // Joins the texts of all entries with this id in log order, each closed by a newline; no entry
  // gives an empty string. In these tests 120 carries starts and reloads, 121 connections and
  // renewed listening, 122 lost sources, 123 settings errors and 125 the stop.
  std::string EventText(int id) const {
    std::string all;
    for (const LoggedEvent& e : inst.Events()) {
      if (e.id == id) all += e.text + "\n";
    }
    return all;
  }
  Installation inst;
};

TEST_F(CaptureE2ETest, CommandLineOptions) {
  // The expected output is searched for as a part of standard output, not compared whole. The rows
  // show that blanks and capitals in an option do not matter, that --json is refused without
  // --status, and that an extra argument after --help is refused too.
  struct Case {
    std::vector<std::string> args;
    int exit_status;
    const char* out;
  } cases[] = {
      {{"--help"}, 0, "Usage: tollavencap [option]"},
      {{" --HELP "}, 0, "Usage: tollavencap [option]"},
      {{"--version"}, 0, "tollavencap 1.4.0"},
      {{"--status"}, 3, "Capture not running (it has not run here: no file "},
      {{"--JSON", "--status"}, 3, "{\"running\": false, \"figures_old\": true, "},
      {{"--json"}, 64, ""},
      {{"--bogus"}, 64, ""},
      {{"--help", "x"}, 64, ""},
      {{"--check"}, 78, "Capture settings of "},
  };
  // The file has to be there for the rows with --status: with it the answer is 3, not running, and
  // without it 4, as the end of this test shows.
  inst.WriteFile("tollavensvc.ini", kBaseIni);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto result = inst.Run(c.args);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    // Every usage error gives the same two lines on standard error, so they are compared exactly
    // and in one place.
    if (c.exit_status == 64) {
      EXPECT_EQ(result.err,
                "Invalid command-line argument\nTry 'tollavencap --help' for the options.\n");
    }
  }
  EXPECT_TRUE(inst.Events().empty()) << "these write to the terminal only";

  // Without settings the capture's state cannot be told (4), and its check fails (78).
  fs::remove(inst.Path("tollavensvc.ini"));
  const auto status = inst.Run({"--status"});
  EXPECT_EQ(status.exit_status, 4);
  EXPECT_NE(status.err.find("INI file not found: "), std::string::npos) << status.err;
  const auto check = inst.Run({"--check"});
  EXPECT_EQ(check.exit_status, 78);
  EXPECT_NE(check.out.find("tollavensvc.ini: not found; the start fails"), std::string::npos)
      << check.out;
  EXPECT_TRUE(inst.Events().empty());
}

// "--check": every problem of the capture's settings with its section, key and line, the
// folders the start writes in; no lock, nothing written; 0 or 78.
TEST_F(CaptureE2ETest, CheckNamesEveryProblemWithItsSectionKeyAndLine) {
  inst.MakeDatabase();
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\nRegExp1=^N.*$\n[TollavenCapture]\nQuietSecond=5\n"
                 "SyncMilliseconds=1\n[Source pbx1]\nSite=x\nSerial=/dev/ttyS0\nSpeed=9601\n"
                 "Speeed=1\n[Source lobby]\nSite=3\nListen=127.0.0.1:5001\n"
                 "[Source desk]\nSite=4\nConnect=pbx:1752\nSite=5\n");
  const std::string ini = inst.Path("tollavensvc.ini");
  const auto r = inst.Run({"--check"});
  EXPECT_EQ(r.exit_status, 78) << r.out << r.err;
  EXPECT_EQ(r.out, ini + ":4: [TollavenCapture] QuietSecond: unknown key\n" + ini +
                       ":5: [TollavenCapture] SyncMilliseconds: 1 is out of range (10 to 5000)\n" +
                       ini + ":7: [Source pbx1] Site: \"x\" is not a site number\n" + ini +
                       ":9: [Source pbx1] Speed: \"9601\" is not a serial speed (300, 1200, 2400, "
                       "4800, 9600, 19200, 38400, 57600, 115200 and the other standard rates)\n" +
                       ini + ":10: [Source pbx1] Speeed: unknown key\n" + ini +
                       ": [Source lobby] AllowFrom: required with Listen: the addresses or "
                       "networks that may connect\n" +
                       ini +
                       ":17: [Source desk] Site: stands again; the one at line 15 counts and this "
                       "one is ignored\n"
                       "Capture settings of " +
                       ini + ": 7 problems\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(inst.Exists("data")) << "the start makes it; the check does not";
  EXPECT_FALSE(inst.Exists("tollavencap.lock"));
  EXPECT_TRUE(inst.Events().empty());

  // One complete source is enough for a clean result. It is checked in the same folder, so the
  // missing data folder afterwards shows that a successful check creates nothing either.
  inst.WriteFile("tollavensvc.ini",
                 std::string(kBaseIni) + "[Source desk]\nSite=4\nConnect=pbx:1752\n");
  const auto good = inst.Run({"--check"});
  EXPECT_EQ(good.exit_status, 0) << good.out;
  EXPECT_EQ(good.out, "Capture settings of " + ini + ": no problem found\n");
  EXPECT_FALSE(inst.Exists("data"));
}

TEST_F(CaptureE2ETest, InstallsAndRemovesItsOwnUnit) {
  fs::create_directories(inst.Path("units"));
  // The unit is written to a folder of the test, and the command true takes the place of
  // systemctl: it does nothing and succeeds, so the machine's own services are not touched. The
  // removal needs the same environment to find the unit.
  const std::map<std::string, std::string> env = {{"TOLLAVEN_UNIT_DIR", inst.Path("units")},
                                                  {"TOLLAVEN_SYSTEMCTL", "true"}};
  ASSERT_EQ(inst.Run({"--silentinstall"}, env).exit_status, 0);
  const std::string unit = inst.ReadFile("units/VantresoTollavenCapture.service");
  EXPECT_NE(unit.find("ExecStart=\"" + inst.executable() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecReload=kill -HUP $MAINPID\n"), std::string::npos);
  EXPECT_NE(unit.find("PrivateIPC=yes\n"), std::string::npos);
  EXPECT_NE(unit.find("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"), std::string::npos);
  // The capture and the service are installed separately; installing one must not write the unit
  // of the other.
  EXPECT_FALSE(inst.Exists("units/VantresoTollavenService.service"));
  const auto removed = inst.Run({"--remove"}, env);
  EXPECT_EQ(removed.exit_status, 0);
  EXPECT_NE(removed.out.find("Service removed successfully"), std::string::npos);
  EXPECT_FALSE(inst.Exists("units/VantresoTollavenCapture.service"));
}

TEST_F(CaptureE2ETest, ABadSettingFailsTheStartWithItsSectionAndKey) {
  inst.WriteFile("tollavensvc.ini",
                 std::string(kBaseIni) + "[Source pbx1]\nSite=7\nSerial=/dev/ttyS0\nSpeed=9601\n");
  // With valid settings --interactive would go on running, so the time limit is there for the case
  // that the bad speed is accepted. A refused start ends by itself with 78.
  const auto result = inst.Run({"--interactive"}, {}, 10s);
  EXPECT_EQ(result.exit_status, 78);
  EXPECT_NE(EventText(123).find("Setting [Source pbx1] Speed: \"9601\" is not a serial speed"),
            std::string::npos)
      << EventText(123);
  // The entry that reports a start must be missing, because the settings are refused before the
  // capture counts as started.
  EXPECT_EQ(EventText(120), "");
}

TEST_F(CaptureE2ETest, ASourceThatCannotStartIsRetriedWhileTheOthersRun) {
  // One listener's port is taken by another program, one listens on an address this machine
  // does not have (an interface not up yet); the third works.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // The port stays 0, which lets the kernel pick a free one at the bind; getsockname below reads
  // back which it was.
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ::listen(taken, 1);
  socklen_t length = sizeof(a);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string taken_port = std::to_string(ntohs(a.sin_port));
  const uint16_t port = testing_support::FreeLoopbackPort();
  // The absent source uses an address from a range reserved for documentation, so no machine
  // should have it and its bind keeps failing. It shares the port number with busy, but on another
  // address, so the two failures are independent.
  inst.WriteFile(
      "tollavensvc.ini",
      std::string(kBaseIni) + "[Source busy]\nSite=7\n" + "Listen=127.0.0.1:" + taken_port +
          "\nAllowFrom=127.0.0.1\n[Source absent]\nSite=8\n" + "Listen=192.0.2.1:" + taken_port +
          "\nAllowFrom=127.0.0.1\n[Source lobby]\nSite=9\n" +
          "Listen=127.0.0.1:" + std::to_string(port) + "\nAllowFrom=127.0.0.1\n");
  inst.MakeDatabase();
  NotifySocket notify(inst.Path("notify.sock"));
  const pid_t pid = inst.Start({}, {{"NOTIFY_SOCKET", notify.path()}});
  // READY=1 has to come although two of the three sources cannot listen: a source that fails does
  // not hold up the start.
  ASSERT_TRUE(notify.WaitFor("READY=1", 10s));
  const int fd = ConnectWhenListening(port);
  ASSERT_GE(fd, 0);
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 5500000001\r\n";
  WriteAll(fd, call);
  ::close(fd);
  // The taken port comes free: the source listens within its next try (1 s, then 2 s).
  ::close(taken);
  // The status text changes only after a retry has succeeded, so this wait must come before the
  // SIGTERM; otherwise the program could end while busy is still lost.
  ASSERT_TRUE(notify.WaitFor("busy: waiting for a connection", 10s));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 10s), 0);
  const std::string lost = EventText(122);
  EXPECT_NE(lost.find("Source busy (site 7) lost: could not listen on 127.0.0.1:" + taken_port +
                      ": Address already in use"),
            std::string::npos)
      << lost;
  EXPECT_NE(
      lost.find("Source absent (site 8) lost: could not listen on 192.0.2.1:" + taken_port + ": "),
      std::string::npos)
      << lost;
  // Searches again from one character after the first hit. Finding nothing shows that the repeated
  // tries of a source that stays down add no further entries.
  EXPECT_EQ(lost.find("Source absent", lost.find("Source absent") + 1), std::string::npos)
      << "reported once: " << lost;
  EXPECT_NE(EventText(121).find("Source busy (site 7) listening again on 127.0.0.1:" + taken_port),
            std::string::npos)
      << EventText(121);
  // An address that cannot be used is a passing state and not a settings error, so no entry 123
  // may appear.
  EXPECT_EQ(EventText(123), "");
  // Looked up only after the program has ended, when the folder no longer changes. The file is
  // known by the site number before the underscore and must hold the record byte for byte, line
  // end included.
  bool published = false;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    if (name.rfind("9_", 0) == 0 && name.ends_with(".med")) {
      published = inst.ReadFile("data/" + name) == call;
    }
  }
  EXPECT_TRUE(published);
}

TEST_F(CaptureE2ETest, ServiceModeNotifiesReadyStatusAndWatchdogAndKeepsOneInstance) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + "[Source lobby]\nSite=7\n" +
                                        "Listen=127.0.0.1:" + std::to_string(port) +
                                        "\nAllowFrom=127.0.0.1\n");
  inst.MakeDatabase();
  NotifySocket notify(inst.Path("notify.sock"));
  // WATCHDOG_USEC is in microseconds, so this is 200 ms, and a sign of life is due many times
  // within the 5 s allowed below.
  const pid_t pid = inst.Start({}, {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "200000"}});
  ASSERT_TRUE(notify.WaitFor("READY=1", 10s));
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", 5s));
  const int fd = ConnectWhenListening(port);
  ASSERT_GE(fd, 0);
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 5500000001\r\n";
  WriteAll(fd, call);
  // The count is the 58 bytes of the record. The text stops after the first two digits of the
  // year, so the test does not depend on the day it runs.
  ASSERT_TRUE(notify.WaitFor(
      "STATUS=lobby: connected, " + std::to_string(call.size()) + " bytes, last data 20", 5s));

  // Counted before the second start, so that any entry the refused instance wrote into the shared
  // log would show as a difference.
  const size_t entries = inst.Events().size();
  const auto second = inst.Run({"--interactive"}, {}, 10s);
  EXPECT_EQ(second.exit_status, 75);
  EXPECT_EQ(second.err, "Capture already running.\n");
  EXPECT_EQ(inst.Events().size(), entries) << "the running capture's log is not the second's";

  // Run as a separate process beside the capture: exit status 0 means running, and the same
  // command gives 3 after the stop further down.
  const auto status = inst.Run({"--status"});
  EXPECT_EQ(status.exit_status, 0);
  EXPECT_NE(status.out.find("Capture running (started "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Source lobby (site 7): listening on 127.0.0.1:"), std::string::npos);
  EXPECT_NE(status.out.find("  state: connected (127.0.0.1:"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  bytes received: " + std::to_string(call.size())), std::string::npos);

  ::close(fd);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 10s), 0);
  // The messages stay queued in the test's socket after the sender has gone, so this can be read
  // once the process has ended.
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", 2s));
  const auto stopped = inst.Run({"--status"});
  EXPECT_EQ(stopped.exit_status, 3);
  EXPECT_NE(stopped.out.find("Capture not running (last seen 20"), std::string::npos)
      << stopped.out;
  // A stop by SIGTERM counts as clean; the test with SIGKILL below expects the opposite text.
  EXPECT_EQ(stopped.out.find("did not stop cleanly"), std::string::npos) << stopped.out;
  EXPECT_NE(EventText(120).find("Capture started with the following settings:"), std::string::npos);
  EXPECT_NE(EventText(121).find("Source lobby (site 7) connected: connection from 127.0.0.1:"),
            std::string::npos);
  // The record was published, under the site's name.
  bool published = false;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    if (name.rfind("7_", 0) == 0 && name.ends_with(".med")) {
      published = inst.ReadFile("data/" + name) == call;
    }
  }
  EXPECT_TRUE(published);
}

TEST_F(CaptureE2ETest, AHangUpReadsTheSettingsAgainAndAnUnchangedSourceKeepsItsConnection) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  // Kept in one string so that the section is the same in all three versions of the ini; a change
  // in it would no longer test an unchanged source.
  const std::string lobby = "[Source lobby]\nSite=7\nListen=127.0.0.1:" + std::to_string(port) +
                            "\nAllowFrom=127.0.0.1\n";
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + lobby);
  inst.MakeDatabase();
  NotifySocket notify(inst.Path("notify.sock"));
  const pid_t pid = inst.Start({}, {{"NOTIFY_SOCKET", notify.path()}});
  ASSERT_TRUE(notify.WaitFor("READY=1", 10s));
  const int fd = ConnectWhenListening(port);
  ASSERT_GE(fd, 0);
  // The number stands in both the record number and the dialled digits, so each record is distinct
  // and a lost, doubled or swapped one shows in the comparison. call(1) ends in 5500000001 and
  // every record is 58 bytes long.
  const auto call = [](int n) {
    char text[80];
    std::snprintf(text, sizeof(text), "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 55%08d\r\n",
                  n, n);
    return std::string(text);
  };
  WriteAll(fd, call(1));
  ASSERT_TRUE(notify.WaitFor("lobby: connected, " + std::to_string(call(1).size()) + " bytes", 5s));
  // kill returns before the program has acted on the signal, so the log is read again every 50 ms
  // for up to about 5 s. The ini must be completely written before the signal, as the reload may
  // begin at once.
  const auto wait_for_event = [&](int id, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (EventText(id).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };

  // A second source added: the first keeps its connection.
  const uint16_t second_port = testing_support::FreeLoopbackPort();
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + lobby +
                                        "[Source desk]\nSite=8\nListen=127.0.0.1:" +
                                        std::to_string(second_port) + "\nAllowFrom=127.0.0.1\n");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(wait_for_event(120, "Capture settings reloaded from ")) << EventText(120);
  EXPECT_NE(EventText(120).find("Source lobby (site 7): listening on 127.0.0.1:" +
                                std::to_string(port) + ", allowed from 127.0.0.1/32 (unchanged)"),
            std::string::npos)
      << EventText(120);
  EXPECT_NE(
      EventText(120).find("Source desk (site 8): listening on 127.0.0.1:" +
                          std::to_string(second_port) + ", allowed from 127.0.0.1/32 (started)"),
      std::string::npos);
  // Sent on the connection opened before the reload, which shows that it still works and was not
  // just reported as unchanged.
  WriteAll(fd, call(2));
  const int desk = ConnectWhenListening(second_port);
  ASSERT_GE(desk, 0);
  WriteAll(desk, call(3));
  ::close(desk);

  // A setting that is not valid: reported, and the settings in force stay.
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + lobby +
                                        "[Source bad]\nSite=9\nSerial=/dev/ttyS0\nSpeed=9601\n");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(wait_for_event(123, "The settings were not reloaded: Setting [Source bad] Speed: "))
      << EventText(123);
  WriteAll(fd, call(4));
  // Gives the capture time to read the record before the connection closes and the stop comes. It
  // is shorter than QuietSeconds, so the record may still be unpublished then, and the stop has to
  // publish it for the comparison below.
  std::this_thread::sleep_for(300ms);
  ::close(fd);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Installation::Wait(pid, 10s), 0);
  std::map<std::string, std::string> by_name;  // in name order, as the service takes them
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".med")) by_name[name] = inst.ReadFile("data/" + name);
  }
  std::map<std::string, std::string> by_site;
  // A site's records may be spread over several files, so their contents are joined in name order
  // under the number before the first underscore. Site 7 must then give records 1, 2 and 4 in the
  // order sent.
  for (const auto& [name, content] : by_name) by_site[name.substr(0, name.find('_'))] += content;
  EXPECT_EQ(by_site["7"], call(1) + call(2) + call(4));
  EXPECT_EQ(by_site["8"], call(3));
  // One connection of the lobby from start to end.
  const std::string connected = EventText(121);
  // The first and the last mention are at the same place, so no second connection of the lobby was
  // logged.
  EXPECT_EQ(connected.find("Source lobby"), connected.rfind("Source lobby")) << connected;
  EXPECT_EQ(EventText(125), "Capture stopped.\n");
}

TEST_F(CaptureE2ETest, StatusAfterAKillSaysNotRunningWithTheLastFiguresAsOld) {
  const uint16_t port = testing_support::FreeLoopbackPort();
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + "[Source lobby]\nSite=7\n" +
                                        "Listen=127.0.0.1:" + std::to_string(port) +
                                        "\nAllowFrom=127.0.0.1\n");
  inst.MakeDatabase();
  // The service of the same installation runs beside it, holding its own locks.
  inst.UseProgram("tollavensvc");
  const pid_t service = inst.Start({"--interactive"});
  // Waits up to about 5 s for the service's own start entry, so that it holds its locks before the
  // capture starts.
  for (int i = 0; i < 100 && EventText(110).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(EventText(110), "") << "the service did not start";
  inst.UseProgram("tollavencap");
  NotifySocket notify(inst.Path("notify.sock"));
  const pid_t pid = inst.Start({}, {{"NOTIFY_SOCKET", notify.path()}});
  ASSERT_TRUE(notify.WaitFor("READY=1", 10s)) << EventText(123);
  const int fd = ConnectWhenListening(port);
  ASSERT_GE(fd, 0);
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 5500000001\r\n";
  WriteAll(fd, call);
  ASSERT_TRUE(notify.WaitFor("lobby: connected, " + std::to_string(call.size()) + " bytes", 5s));
  std::this_thread::sleep_for(1200ms);  // the status file follows within a second
  const auto running = inst.Run({"--status", "--json"});
  EXPECT_EQ(running.exit_status, 0);
  // rfind with position 0 tests only the start of the text, so the two flags must come first in
  // the object.
  EXPECT_EQ(running.out.rfind("{\"running\": true, \"figures_old\": false, ", 0), 0u)
      << running.out;
  EXPECT_NE(running.out.find("\"bytes_received\": " + std::to_string(call.size()) + ", "),
            std::string::npos)
      << running.out;

  ::kill(pid, SIGKILL);
  // The process was ended by a signal, so its result is not checked; the wait makes sure it is
  // gone before its state is asked for.
  Installation::Wait(pid, 10s);
  ::close(fd);
  const auto text = inst.Run({"--status"});
  EXPECT_EQ(text.exit_status, 3);
  EXPECT_EQ(text.out.rfind("Capture not running (last seen 20", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("The figures below are old: as the program left them when last seen "
                          "(it did not stop cleanly)."),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  state when last seen: connected (127.0.0.1:"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  bytes received: " + std::to_string(call.size()) + ", "),
            std::string::npos);
  // The options come in the other order than above; both orders must be accepted.
  const auto json = inst.Run({"--json", "--status"});
  EXPECT_EQ(json.exit_status, 3);
  EXPECT_EQ(json.out.rfind("{\"running\": false, \"figures_old\": true, \"stopped_cleanly\": "
                           "false, \"started\": \"20",
                           0),
            0u)
      << json.out;

  // The killed run left its marker, with the time of its last status.
  EXPECT_TRUE(inst.Exists("tollavencap.status.running"));

  // The lock went with the process: a new start runs, and says once how the last run ended.
  const pid_t again = inst.Start({"--interactive"});
  // A connection shows that the new run got past the lock and is listening, so its start entries
  // can be read.
  const int again_fd = ConnectWhenListening(port);
  ASSERT_GE(again_fd, 0);
  ::close(again_fd);
  EXPECT_EQ(inst.Run({"--status"}).exit_status, 0);
  const std::vector<LoggedEvent> events = inst.Events();
  std::vector<std::string> unclean;
  for (const LoggedEvent& e : events) {
    // The notice about the last run shares id 120 with the ordinary start entries, and the type
    // tells them apart. Exactly one is expected although the log holds two starts, because only
    // the second followed a kill.
    if (e.id == 120 && e.type == 2) unclean.push_back(e.text);
  }
  ASSERT_EQ(unclean.size(), 1u) << EventText(120);
  EXPECT_EQ(unclean[0].rfind("The previous run ended without a stop at 20", 0), 0u) << unclean[0];
  EXPECT_TRUE(unclean[0].ends_with(" UTC; the files it left are published now")) << unclean[0];
  EXPECT_NE(EventText(120).find("\r\nFiles left by an earlier run and published now: "),
            std::string::npos);
  EXPECT_NE(EventText(120).find(" (that run ended without a stop)"), std::string::npos)
      << EventText(120);
  ::kill(again, SIGTERM);
  EXPECT_EQ(Installation::Wait(again, 10s), 0);
  EXPECT_FALSE(inst.Exists("tollavencap.status.running")) << "a clean stop removes the marker";
  ::kill(service, SIGTERM);
  Installation::Wait(service, 30s);
}

// The export of the tollavensvc pass over a data folder, by site: lines with the group
// identifiers masked, as they would differ from run to run.
std::map<std::string, std::string> ExportLines(const Installation& inst) {
  std::map<std::string, std::string> by_site;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    // Only .dat files are exports; the capture's files and others in the folder are passed over.
    if (!name.ends_with(".dat")) continue;
    std::string content = inst.ReadFile("data/" + name);
    std::string masked;
    size_t start = 0;
    while (start < content.size()) {
      const size_t end = content.find("\r\n", start);
      if (end == std::string::npos) break;
      std::string line = content.substr(start, end - start);
      // Characters 0 and 1 stay, the 36 from position 2 become '#', and the rest follows: a line
      // of 50 characters keeps its last 12. Lines of 38 characters or fewer are left as they are.
      if (line.size() > 38) line.replace(2, 36, std::string(36, '#'));
      masked += line + "\n";
      start = end + 2;
    }
    by_site[name.substr(0, name.find('_'))] += masked;
  }
  return by_site;
}

TEST_F(CaptureE2ETest, ExamplesStreamedThroughTcpAndAPtyExportAsTheFilesDroppedInDirectly) {
  const fs::path examples = fs::path(TOLLAVEN_SOURCE_DIR) / "examples/data";
  const std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");

  // The reference: the example files dropped into a data folder, one pass.
  Installation direct;
  // A second installation with its own folder and database, so the reference pass and the captured
  // one cannot see each other's files. Both use the example settings, without which their exports
  // could not be compared.
  direct.WriteFile("tollavensvc.ini", ini);
  direct.MakeDatabase();
  fs::create_directories(direct.Path("data"));
  for (const auto& entry : fs::directory_iterator(examples)) {
    fs::copy_file(entry.path(), direct.Path("data/" + entry.path().filename().string()));
  }
  ASSERT_EQ(direct.Run({"--debug"}).exit_status, 0);
  const auto expected = ExportLines(direct);
  // One entry each for sites 7 and 12. An empty reference would make the final comparison
  // meaningless, so the test ends here if it is not so.
  ASSERT_EQ(expected.size(), 2u);

  // The same bytes as two PBXs print them: site 7 over TCP (its two files one after the
  // other), site 12 over a serial line.
  std::string site7;
  std::string site12;
  for (const char* name : {"7_20131204_a.med", "7_20131204_b.med"}) {
    site7 += testing_support::ReadSourceFile(std::string("examples/data/") + name);
  }
  site12 = testing_support::ReadSourceFile("examples/data/12_20131204.med");
  int master = -1;
  int slave = -1;
  // The test keeps the master end and plays the PBX; the slave's device path goes into Serial=,
  // and the capture opens it itself as it would a real serial line.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ::ptsname(master);
  ::close(slave);
  const uint16_t port = testing_support::FreeLoopbackPort();
  inst.WriteFile("tollavensvc.ini",
                 ini +
                     "\n[TollavenCapture]\nQuietSeconds=1\nPublishSeconds=1\n"
                     "[Source pbx7]\nSite=7\nListen=127.0.0.1:" +
                     std::to_string(port) +
                     "\nAllowFrom=127.0.0.0/8\n[Source pbx12]\nSite=12\nSerial=" + device +
                     "\nSpeed=9600\nFormat=8N1\n");
  inst.MakeDatabase();
  const pid_t pid = inst.Start({"--interactive"});
  const int fd = ConnectWhenListening(port);
  ASSERT_GE(fd, 0);
  // Two threads send at once, so the records of both sites arrive mixed in time and must still end
  // up in separate files.
  std::thread tcp([&] { WriteAll(fd, site7); });
  std::thread serial([&] { WriteAll(master, site12); });
  tcp.join();
  serial.join();
  // Published once quiet for a second; then the program is stopped.
  std::this_thread::sleep_for(2500ms);
  ::close(fd);
  ::kill(pid, SIGTERM);
  // The master is closed only after the program has ended, as closing it earlier would hang up the
  // line under the running source.
  ASSERT_EQ(Installation::Wait(pid, 10s), 0);
  ::close(master);
  std::string captured7;
  std::string captured12;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    // A .part file left after a clean stop would mean bytes that the service does not take.
    EXPECT_FALSE(name.ends_with(".part")) << name;
    if (name.rfind("7_", 0) == 0) captured7 += inst.ReadFile("data/" + name);
    if (name.rfind("12_", 0) == 0) captured12 += inst.ReadFile("data/" + name);
  }
  EXPECT_EQ(captured7, site7);
  // Equality to the byte also shows that the capture sets the terminal to raw mode: with a
  // terminal's usual input settings the carriage returns would arrive as line feeds.
  EXPECT_EQ(captured12, site12);

  // The service now makes its pass over the captured files in the same folder, and its export must
  // equal that of the files dropped in directly.
  inst.UseProgram("tollavensvc");
  const auto pass = inst.Run({"--debug"});
  ASSERT_EQ(pass.exit_status, 0) << pass.err;
  EXPECT_EQ(ExportLines(inst), expected);
}

// Under a memory limit (RLIMIT_AS here, as a cgroup's memory.max counts the same) the service
// reads capture files of up to an eighth of it: MaxFileKilobytes is lowered so that every file,
// at most twice that size, is one it reads, and the start entry says so.
TEST_F(CaptureE2ETest, MaxFileKilobytesIsLoweredToWhatTheServiceReadsOnTheMachine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#endif
  const uint16_t port = testing_support::FreeLoopbackPort();
  // MaxFileKilobytes lands in [TollavenCapture] because the base text ends in that section.
  // 1048576 KB is 1 GiB, as much as the whole address space allowed below, so it has to be
  // lowered.
  inst.WriteFile("tollavensvc.ini", std::string(kBaseIni) + "MaxFileKilobytes=1048576\n" +
                                        "[Source lobby]\nSite=7\nListen=127.0.0.1:" +
                                        std::to_string(port) + "\nAllowFrom=127.0.0.1\n");
  inst.MakeDatabase();
  // Stopped by timeout's SIGTERM once it has started.
  testing_support::Shell("cd '" + inst.folder() + "' && TOLLAVEN_EVENT_LOG='" + inst.event_log() +
                         "' timeout 3 prlimit --as=1073741824 ./tollavencap --interactive "
                         ">/dev/null 2>&1");
  // The limit of 1073741824 bytes divided by 8 gives 134217728 bytes that the service reads. A
  // file may grow to twice the setting, so half of that remains: 67108864 bytes, or 65536 KB.
  EXPECT_NE(EventText(120).find("MaxFileKilobytes: 1048576 lowered to 65536, so that every file "
                                "is one the service reads on this machine (up to 134217728 "
                                "bytes)"),
            std::string::npos)
      << EventText(120) << EventText(123);
}

}  // namespace
}  // namespace tollaven
