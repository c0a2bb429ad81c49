// The process entry of tollavensvc: the platform's facilities, and the command line handed to
// the host window.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/event_log.h"
#include "platform/service_host.h"
#include "service/frm_service.h"
#include "service/settings.h"
#include "util/report.h"

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Under the service manager the journal is the only place for entries; in every other mode
  // they are also shown on the terminal.
  const std::unique_ptr<EventLog> event_log = NewPlatformEventLog(!arguments.empty());
  ScopedEventLog installed(event_log.get());

  try {
    const std::unique_ptr<PlatformEnv> platform = NewPlatformEnv(kServiceTitle);
    Env& env = platform->env();
#ifdef TOLLAVEN_TEST_TICK
    // The tests' own build of the executable runs its passes on a short tick.
    if (const char* tick = std::getenv("TOLLAVEN_TEST_TICK_MS")) {
      env.timer_period_ms = std::atoi(tick);
    }
#endif
    int status = 0;
    {
      frmService form(env);
      status = form.Main(arguments);
    }
    // The window has unloaded: only now may the service manager learn that the service stopped.
    env.service_host->ReportStopped();
    return status;
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), "Load");
    return 1;
  }
}
