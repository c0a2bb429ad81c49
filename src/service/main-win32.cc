// The process entry of tollavensvc.exe on Windows: the event log, and the command line handed to
// the host window on the platform's facilities.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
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

// The arguments handed to the host window: the command line as one option, as it stands, but
// for "--check" and "--refeed", whose paths follow them: those are split as Windows splits a
// command line (CommandLineToArgvW: quotes around a path with blanks).
std::vector<std::string> Arguments() {
  const std::wstring command_line = ArgumentsOfCommandLine();
  std::vector<std::string> arguments;
  if (command_line.empty()) return arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split != nullptr) {
    const std::string first =
        count > 1 ? tollaven::TrimmedLower(tollaven::NarrowPath(split[1])) : "";
    if (first == "--check" || first == "--refeed") {
      for (int i = 1; i < count; ++i) arguments.push_back(tollaven::NarrowPath(split[i]));
    }
    LocalFree(split);
    if (!arguments.empty()) return arguments;
  }
  arguments.push_back(tollaven::NarrowPath(command_line));
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  using namespace tollaven;

  const std::vector<std::string> arguments = Arguments();
  // Under the service control manager the event log is the only place for entries; in every
  // other mode they are also written to standard error, where there is one.
  const std::unique_ptr<EventLog> event_log =
      NewPlatformEventLog(Program::kService, !arguments.empty());
  ScopedEventLog installed(event_log.get());

  return RunServiceProgram([] { return NewPlatformEnv(Program::kService, kServiceTitle); },
                           arguments);
}
