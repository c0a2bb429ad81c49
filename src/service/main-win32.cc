// The process entry of tollavensvc.exe on Windows: the event log, and the command line handed to
// the host window on the platform's facilities.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/event_log.h"
#include "platform/wide-win32.h"
#include "service/service_program.h"
#include "service/settings.h"
#include "util/report.h"

namespace {

// The command line as the process received it, without the program's name and the one blank
// after it: "--debug", or blanks only, or nothing at all.
std::wstring ArgumentsOfCommandLine() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  if (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  using namespace tollaven;

  const std::wstring command_line = ArgumentsOfCommandLine();
  std::vector<std::string> arguments;
  if (!command_line.empty()) arguments.push_back(NarrowPath(command_line));
  // Under the service control manager the event log is the only place for entries; in every
  // other mode they are also written to standard error, where there is one.
  const std::unique_ptr<EventLog> event_log =
      NewPlatformEventLog(Program::kService, !arguments.empty());
  ScopedEventLog installed(event_log.get());

  return RunServiceProgram([] { return NewPlatformEnv(Program::kService, kServiceTitle); },
                           arguments);
}
