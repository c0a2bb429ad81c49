// The process entry of tollavencap.exe on Windows: the event log, and the command line handed to
// the capture program on the platform's facilities. A console program: "--interactive" runs in
// its console until Ctrl-C, and the service control manager starts it without one.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/capture_program.h"
#include "platform/env.h"
#include "platform/event_log.h"
#include "platform/wide-win32.h"
#include "util/report.h"

int wmain(int argc, wchar_t** argv) {
  using namespace tollaven;

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(NarrowPath(argv[i]));
  // Under the service control manager the event log is the only place for entries; in every
  // other mode they are also written to standard error.
  const std::unique_ptr<EventLog> event_log =
      NewPlatformEventLog(Program::kCapture, !arguments.empty());
  ScopedEventLog installed(event_log.get());
  return RunCaptureProgram([] { return NewPlatformEnv(Program::kCapture, kCaptureTitle); },
                           arguments);
}
