// The process entry's shared part on facilities of the test's own making: the exit status, the
// report, and the stop reported to the service manager once the program has ended.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "capture/capture_program.h"
#include "platform/append_file-fake.h"
#include "platform/clock-fake.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "platform/event_loop-posix.h"
#include "platform/file_system-fake.h"
#include "platform/instance_lock-fake.h"
#include "platform/network-posix.h"
#include "platform/serial_port-posix.h"
#include "platform/service_host-fake.h"
#include "platform/service_notifier-posix.h"
#include "platform/window-fake.h"
#include "util/report.h"
#include "version.h"

namespace tollaven {
namespace {

// Whether the next facilities cannot be made, and what the last ones saw before they went.
bool g_cannot_make = false;
int g_finished = 0;
std::vector<std::string> g_printed_when_finished;

// The capture program's facilities of the test's own making, as a composition.
class TestPlatform : public PlatformEnv {
 public:
  TestPlatform() {
    // As when the executable's path cannot be read.
    if (g_cannot_make) throw Error("cannot read the executable's path");
    env_.file_system = &file_system_;
    env_.append_files = &append_files_;
    env_.wall_clock = &wall_clock_;
    env_.loop = &loop_;
    env_.network = &network_;
    env_.serial_ports = &serial_ports_;
    env_.instance_lock = &instance_lock_;
    env_.service_host = &service_host_;
    env_.notifier = &notifier_;
    env_.window = &window_;
  }
  Env& env() override { return env_; }

 private:
  // Hears of the stop, and keeps what the program had printed by then.
  class FinishingHost : public FakeServiceHost {
   public:
    explicit FinishingHost(const FakeWindow& window) : window_(window) {}
    void ReportStopped() override {
      ++g_finished;
      g_printed_when_finished = window_.printed;
    }

   private:
    const FakeWindow& window_;
  };

  FakeFileSystem file_system_;
  FakeAppendFiles append_files_{file_system_};
  FakeClock wall_clock_;
  PosixEventLoop loop_;
  PosixNetwork network_;
  PosixSerialPorts serial_ports_;
  FakeInstanceLock instance_lock_;
  FakeWindow window_;
  FinishingHost service_host_{window_};
  SystemdNotifier notifier_;
  Env env_;
};

TEST(RunCaptureProgramTest, ReturnsTheStatusReportsWhatFailedAndFinishesAfterEveryRun) {
  const std::string version = "tollavencap " + std::to_string(kVersionMajor) + "." +
                              std::to_string(kVersionMinor) + "." +
                              std::to_string(kVersionRevision);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool cannot_make;
    int status;
    std::vector<LoggedEvent> events;
    int finished;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
      {"a run that succeeds", {"--version"}, false, 0, {}, 1, {version}},
      {"an invalid argument, on the terminal only", {"--frobnicate"}, false, 64, {}, 1, {}},
      {"facilities that cannot be made",
       {"--version"},
       true,
       1,
       {{1, 123, "cannot read the executable's path"}},
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEventLog log;
    ScopedEventLog installed(&log);
    g_cannot_make = c.cannot_make;
    g_finished = 0;
    g_printed_when_finished.clear();
    EXPECT_EQ(RunCaptureProgram([] { return std::make_unique<TestPlatform>(); }, c.arguments),
              c.status);
    EXPECT_EQ(log.entries, c.events);
    EXPECT_EQ(g_finished, c.finished);
    EXPECT_EQ(g_printed_when_finished, c.printed);
  }
  g_cannot_make = false;
}

}  // namespace
}  // namespace tollaven
