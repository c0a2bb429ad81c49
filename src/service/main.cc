// The process entry of tollavensvc: the event log, and the command line handed to the host
// window on the platform's facilities.

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/event_log.h"
#include "service/service_program.h"
#include "service/settings.h"
#include "util/report.h"

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Under the service manager the journal is the only place for entries; in every other mode
  // they are also shown on the terminal.
  const std::unique_ptr<EventLog> event_log =
      NewPlatformEventLog(Program::kService, !arguments.empty());
  ScopedEventLog installed(event_log.get());
  return RunServiceProgram([] { return NewPlatformEnv(Program::kService, kServiceTitle); },
                           arguments);
}
