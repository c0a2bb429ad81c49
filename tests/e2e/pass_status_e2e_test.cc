// The trace every pass leaves, through the built executable: the status file beside the
// staging database, the metrics file (checked with promtool, the format's own checker), and
// the status line a service sends to systemd.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/installation.h"
#include "support/staging_database.h"
#include "util/json_text.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Installation;

// Runs passes over small capture files and compares what they leave behind: the status file, the
// metrics samples, the events and the message sent to a notify socket. For each test the fixture
// makes a database and the example settings; a test adds its own settings with Ini(), runs
// "--debug", then reads the results through Status() and Metrics(), which give every value as
// text. Totals are kept on disk between processes, so the test of the counters runs one
// installation several times. The service test uses an installation and an executable of its own
// and must bind its socket before the start.
constexpr const char* kCalls =
    "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
    "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\n"
    "S 006 00 DN2011  T000125 14/02 11:00 00:02:00 0123456789\r\n";

// promtool from Debian's prometheus package, as scripts/install-deps.sh unpacks it, or on the
// PATH; empty when neither is there.
std::string Promtool() {
  // An empty XDG_CACHE_HOME counts as unset, and then HOME decides. With neither, the folder stays
  // empty and only the PATH is tried.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string folder = cache != nullptr && *cache != '\0' ? std::string(cache)
                             : home != nullptr                  ? std::string(home) + "/.cache"
                                                                : std::string();
  const std::string unpacked = folder + "/tollaven-promtool/usr/bin/promtool";
  // With an empty folder the path would begin at the root of the file system, hence the first
  // condition.
  if (!folder.empty() && ::access(unpacked.c_str(), X_OK) == 0) return unpacked;
  if (testing_support::Shell("command -v promtool >/dev/null 2>&1") == 0) return "promtool";
  return "";
}

class PassStatusE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    Ini("");
  }
  // Writes the whole file anew from the example, so the settings of an earlier call do not add up
  // with these.
  void Ini(const std::string& extra) {
    inst.WriteFile("tollavensvc.ini",
                   testing_support::ReadSourceFile("examples/tollavensvc.ini") + extra);
  }
  std::map<std::string, std::string> Status() const {
    std::map<std::string, std::string> values;
    // An ASSERT would not compile here, as it returns without a value. After a failed read the map
    // may lack keys, and at() then throws, which GoogleTest reports as a failure.
    EXPECT_TRUE(ReadFlatJsonObject(inst.ReadFile("tollaven.status"), values))
        << inst.ReadFile("tollaven.status");
    return values;
  }
  // The metrics file's samples by name; the file must pass promtool.
  std::map<std::string, std::string> Metrics(const std::string& relative) const {
    const std::string promtool = Promtool();
    EXPECT_FALSE(promtool.empty()) << "promtool missing: run scripts/install-deps.sh";
    if (!promtool.empty()) {
      // The tool's complaints go to a file, to be shown together with the metrics when the check
      // fails.
      EXPECT_EQ(testing_support::Shell(promtool + " check metrics < '" + inst.Path(relative) +
                                       "' > '" + inst.Path(".promtool") + "' 2>&1"),
                0)
          << inst.ReadFile(".promtool") << inst.ReadFile(relative);
    }
    std::map<std::string, std::string> samples;
    const std::string text = inst.ReadFile(relative);
    size_t start = 0;
    // Walks the text line by line. A last line without a newline is still read: find gives npos,
    // substr takes the rest, and start then moves to the end.
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (!line.empty() && line[0] != '#') {
        // Splits at the first blank, so "tollaven_passes_total 1" gives the value "1" under that
        // name. This holds for samples without blanks in their labels. Values stay text, so a test
        // can compare their exact form, as "0.000".
        samples[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
      }
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return samples;
  }
  Installation inst;
};

TEST_F(PassStatusE2ETest, AGoodPassLeavesItsCountsInTheStatusAndTheMetricsFile) {
  Ini("MetricsFile=metrics/tollaven.prom\n");
  // The service does not make this folder; a missing one is an error, as a later test shows.
  fs::create_directories(inst.Path("metrics"));
  inst.WriteFile("data/7_a.med", kCalls);
  const auto r = inst.Run({"--debug"});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  const auto status = Status();
  EXPECT_EQ(status.at("capture_files_read"), "1");
  // The three records of kCalls part ways: N becomes the one exported line, X is set aside and S
  // stays staged as the waiting group. So three staged rows are two deleted and one left.
  EXPECT_EQ(status.at("records_staged"), "3");
  EXPECT_EQ(status.at("lines_exported"), "1");
  EXPECT_EQ(status.at("export_files_written"), "1");
  EXPECT_EQ(status.at("rows_deleted"), "2");
  EXPECT_EQ(status.at("rows_left_staged"), "1");
  EXPECT_EQ(status.at("groups_waiting"), "1");
  EXPECT_EQ(status.at("records_set_aside"), "1");
  EXPECT_EQ(status.at("errors"), "0");
  EXPECT_EQ(status.at("first_error"), "");
  // Only the length is checked, since the text differs at each run.
  EXPECT_EQ(status.at("start").size(), 19u) << status.at("start");
  EXPECT_GE(std::stoll(status.at("duration_ms")), 0);
  // Milliseconds become seconds before the comparison; a minute's difference is allowed for a slow
  // machine.
  const long long start_s = std::stoll(status.at("start_unix_ms")) / 1000;
  EXPECT_LT(std::abs(start_s - static_cast<long long>(std::time(nullptr))), 60);

  const auto m = Metrics("metrics/tollaven.prom");
  EXPECT_EQ(m.at("tollaven_passes_total"), "1");
  EXPECT_EQ(m.at("tollaven_pass_errors_total"), "0");
  EXPECT_EQ(m.at("tollaven_records_staged_total"), "3");
  EXPECT_EQ(m.at("tollaven_lines_exported_total"), "1");
  EXPECT_EQ(m.at("tollaven_records_set_aside_total"), "1");
  EXPECT_EQ(m.at("tollaven_export_files_total"), "1");
  EXPECT_EQ(m.at("tollaven_rows_staged"), "1");
  EXPECT_EQ(m.at("tollaven_groups_waiting"), "1");
  // A pass without errors sets both times to the same moment, so their texts are equal.
  EXPECT_EQ(m.at("tollaven_last_pass_timestamp_seconds"),
            m.at("tollaven_last_success_timestamp_seconds"));
  EXPECT_NEAR(std::stod(m.at("tollaven_last_pass_timestamp_seconds")),
              static_cast<double>(std::time(nullptr)), 60.0);
  EXPECT_FALSE(fs::exists(inst.Path("metrics/tollaven.prom.tmp")));
  EXPECT_FALSE(fs::exists(inst.Path("tollaven.status.tmp")));
  // The mask keeps the one bit for reading by others, so the result is none exactly when that bit
  // is off.
  EXPECT_EQ(fs::status(inst.Path("tollaven.status")).permissions() & fs::perms::others_read,
            fs::perms::none)
      << "the status may hold a record's text";
}

// Three processes, each with a pass that sets one record aside: the counters of the metrics
// and the totals of the status file go on from one process to the next, so that an increase()
// over them sees every pass.
TEST_F(PassStatusE2ETest, TheCountersGoOnAcrossProcesses) {
  Ini("MetricsFile=tollaven.prom\n");
  for (int run = 1; run <= 3; ++run) {
    // Each file holds one record that is set aside and one line that is no record, so every run
    // adds exactly one to each counter and the expected total is the run's number.
    inst.WriteFile("data/7_" + std::to_string(run) + ".med",
                   "X 006 00 DN2012  T000123 14/02 11:02 00:03:00\r\nnot a record\r\n");
    ASSERT_EQ(inst.Run({"--debug"}).exit_status, 0);
    const auto m = Metrics("tollaven.prom");
    const std::string n = std::to_string(run);
    EXPECT_EQ(m.at("tollaven_passes_total"), n);
    EXPECT_EQ(m.at("tollaven_records_set_aside_total"), n);
    EXPECT_EQ(m.at("tollaven_capture_files_read_total"), n);
    EXPECT_EQ(m.at("tollaven_unmatched_lines_total"), n);
    // The unmatched line does not count here, because the file also holds a record.
    EXPECT_EQ(m.at("tollaven_capture_files_without_records_total"), "0");
    const auto status = Status();
    EXPECT_EQ(status.at("records_set_aside"), "1") << "the last pass's own count";
    // The status file holds both kinds of count: after the third run the pass's own is still 1 and
    // this total is 3.
    EXPECT_EQ(status.at("total_records_set_aside"), n);
  }
}

TEST_F(PassStatusE2ETest, AFailedPassLeavesItsErrorAndNoSuccess) {
  // An absolute path this time, where the tests above give one relative to the installation's
  // folder.
  Ini("MetricsFile=" + inst.Path("tollaven.prom") + "\n");
  // SetUp has just made the database, so it has to be taken away before the pass.
  fs::remove(inst.Path("tollaven.dat"));
  inst.WriteFile("data/7_a.med", kCalls);
  const auto r = inst.Run({"--debug"});
  ASSERT_NE(r.exit_status, -1);

  const auto status = Status();
  EXPECT_EQ(status.at("errors"), "1");
  EXPECT_EQ(status.at("first_error"), "database file not found: " + inst.Path("tollaven.dat") +
                                          "\r\nProcedure: tmrServiceProcess_Timer");
  // The capture file is there but not read: the missing database ends the pass before that.
  EXPECT_EQ(status.at("capture_files_read"), "0");
  // Not "0": nobody could count the rows without a database. The JSON null arrives here as the
  // text "null".
  EXPECT_EQ(status.at("rows_left_staged"), "null");
  const auto m = Metrics("tollaven.prom");
  EXPECT_EQ(m.at("tollaven_passes_total"), "1");
  EXPECT_EQ(m.at("tollaven_pass_errors_total"), "1");
  // No pass has succeeded yet, and the sample says so with a zero time instead of being left out.
  EXPECT_EQ(m.at("tollaven_last_success_timestamp_seconds"), "0.000");
  EXPECT_EQ(m.count("tollaven_rows_staged"), 0u) << "unknown, so left out";
}

// The pass's work stands, but the metrics that should tell of it are not there: the status
// file, --status and the exit status of a debug run say so.
TEST_F(PassStatusE2ETest, AMetricsFileThatCannotBeWrittenIsOneOfThePasssErrors) {
  Ini("MetricsFile=" + inst.Path("no-such-folder/tollaven.prom") + "\n");
  inst.WriteFile("data/7_a.med", kCalls);
  const auto r = inst.Run({"--debug"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  // The exit status is 1 although the line was exported, so the failure of the metrics does not
  // take the pass's work back.
  EXPECT_NE(r.out.find("1 line exported"), std::string::npos) << r.out;
  const auto status = Status();
  EXPECT_EQ(status.at("errors"), "1");
  // The error names the ".tmp" file because the metrics are written under that name first.
  EXPECT_NE(status.at("first_error").find("no-such-folder/tollaven.prom.tmp"), std::string::npos)
      << status.at("first_error");
  const auto events = inst.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, 109);
  EXPECT_NE(events.back().text.find("no-such-folder/tollaven.prom.tmp"), std::string::npos)
      << events.back().text;
  // This is a process of its own, so it can learn of the error only from what the pass left on
  // disk.
  const auto report = inst.Run({"--status"});
  EXPECT_NE(report.out.find("failed with 1 error: "), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("no-such-folder/tollaven.prom.tmp"), std::string::npos) << report.out;
}

// A datagram socket in the place of systemd's, to read what the service tells it.
class NotifySocket {
 public:
  // The path must be free and short enough for sun_path, or the bind fails; bound() tells the
  // caller.
  explicit NotifySocket(const std::string& path) : path_(path) {
    // A datagram socket keeps messages apart, so one recv gives one whole message. The
    // close-on-exec flag keeps the descriptor out of the service started later.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct then supplies the
    // terminating null.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // 200000 microseconds, a fifth of a second, so that a waiting Receive() returns in time for
    // its caller to look at the deadline.
    timeval timeout{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  // The next message, or empty after the socket's timeout.
  std::string Receive() {
    // A message longer than the buffer would be cut to its size.
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(PassStatusE2ETest, AServiceTellsSystemdItsLastPass) {
  Installation service(testing_support::kTestTickExecutable);
  service.MakeDatabase();
  service.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  service.WriteFile("data/7_a.med", kCalls);
  // Bound before the service starts, so that its first message already has a receiver.
  NotifySocket notify(service.Path("notify"));
  ASSERT_TRUE(notify.bound());
  const pid_t pid = service.Start(
      {}, {{"TOLLAVEN_TEST_TICK_MS", "200"}, {"NOTIFY_SOCKET", service.Path("notify")}});
  std::string status;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Messages of another kind are passed over. The first match ends the loop, so it tells of the
  // pass that read the capture file and not of a later, empty one.
  while (status.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string message = notify.Receive();
    if (message.rfind("STATUS=Last pass ", 0) == 0) status = message;
  }
  ::kill(pid, SIGTERM);
  // Waits before the ASSERT below, which leaves the test at once: the process is gone even if no
  // status came. The 0 also requires an orderly end on SIGTERM.
  EXPECT_EQ(Installation::Wait(pid, 20s), 0);
  ASSERT_FALSE(status.empty());
  // "STATUS=Last pass hh:nn:ss: ..."
  EXPECT_EQ(status.substr(25),
            ": 1 capture file, 3 records staged, 1 line exported, 1 set aside, no error")
      << status;
  EXPECT_TRUE(fs::exists(service.Path("tollaven.status")));
}

}  // namespace
}  // namespace tollaven
