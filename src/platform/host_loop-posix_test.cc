#include "platform/host_loop-posix.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace tollaven {
namespace {

// Writes down what the loop raised and quits at the first stop or close.
class RecordingEvents : public HostEvents {
 public:
  explicit RecordingEvents(HostLoop& loop) : loop_(loop) {}
  void OnStart(bool& success) override {
    raised.push_back("start");
    success = true;
  }
  void OnStop() override {
    raised.push_back("stop");
    loop_.Quit();
  }
  void OnClose() override {
    raised.push_back("close");
    loop_.Quit();
  }
  void OnTimer() override { raised.push_back("tick"); }

  std::vector<std::string> raised;

 private:
  HostLoop& loop_;
};

struct HeldCase {
  const char* name;
  HostLoop::Mode mode;
  int signal;
  std::vector<std::string> raised;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldStopRequestTest : public ::testing::TestWithParam<HeldCase> {};

// A request that comes before Run, as during an interactive start, is raised as Run begins
// instead of ending the process (each test runs in a process of its own).
TEST_P(HeldStopRequestTest, ARequestMadeBeforeRunIsRaisedByIt) {
  const HeldCase& c = GetParam();
  PosixHostLoop loop;
  loop.HoldStopRequests();
  ASSERT_EQ(::raise(c.signal), 0);
  RecordingEvents events(loop);
  loop.Run(events, c.mode);
  EXPECT_EQ(events.raised, c.raised);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HeldStopRequestTest,
    ::testing::Values(
        HeldCase{"InteractiveTerm", HostLoop::Mode::kInteractive, SIGTERM, {"close"}},
        HeldCase{"InteractiveInterrupt", HostLoop::Mode::kInteractive, SIGINT, {"close"}},
        HeldCase{"ServiceTerm", HostLoop::Mode::kService, SIGTERM, {"start", "stop"}}),
    [](const ::testing::TestParamInfo<HeldCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace tollaven
