// The process entry of the tests' build of tollavensvc (tollavensvc_testtick, never installed):
// the product's own, on the platform's facilities with the tests' faults put around them where
// the environment asks for them.
//   TOLLAVEN_TEST_TICK_MS=<n>    the host loop's timer ticks every n ms instead of every minute
//   TOLLAVEN_TEST_KILL_AT=<at>   the file system kills the process at that moment (see
//                                KillingFileSystem)

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/event_log.h"
#include "service/service_program.h"
#include "service/settings.h"
#include "support/killing_file_system.h"
#include "support/ticking_host_loop.h"
#include "util/report.h"

namespace tollaven::testing_support {
namespace {

// The platform's facilities, with the wrappers the environment asks for in their place.
class TestPlatformEnv : public PlatformEnv {
 public:
  explicit TestPlatformEnv(std::unique_ptr<PlatformEnv> platform)
      : platform_(std::move(platform)), env_(platform_->env()) {
    if (const char* tick = std::getenv("TOLLAVEN_TEST_TICK_MS")) {
      ticking_.emplace(*env_.host_loop, std::atoi(tick));
      env_.host_loop = &*ticking_;
    }
    if (const char* kill_at = std::getenv("TOLLAVEN_TEST_KILL_AT")) {
      killing_.emplace(*env_.file_system, kill_at);
      env_.file_system = &*killing_;
    }
  }
  Env& env() override { return env_; }

 private:
  std::unique_ptr<PlatformEnv> platform_;
  std::optional<TickingHostLoop> ticking_;
  std::optional<KillingFileSystem> killing_;
  Env env_;
};

}  // namespace
}  // namespace tollaven::testing_support

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::unique_ptr<EventLog> event_log =
      NewPlatformEventLog(Program::kService, !arguments.empty());
  ScopedEventLog installed(event_log.get());
  return RunServiceProgram(
      [] {
        return std::make_unique<testing_support::TestPlatformEnv>(
            NewPlatformEnv(Program::kService, kServiceTitle));
      },
      arguments);
}
