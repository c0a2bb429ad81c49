// The process entry of tollavensvc.exe on Windows: builds the platform facilities and hands the
// command line to the host window.

#include <windows.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock-win32.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-win32.h"
#include "platform/file_system-win32.h"
#include "platform/guid-win32.h"
#include "platform/host_window-win32.h"
#include "platform/instance_lock-win32.h"
#include "platform/profile_ini_reader.h"
#include "platform/regexp-pcre2.h"
#include "platform/service_host-win32.h"
#include "platform/standard_random.h"
#include "platform/wide-win32.h"
#include "service/frm_service.h"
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

std::string EnvironmentPath(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? tollaven::NarrowPath(value) : std::string();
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
  Win32EventLog event_log(!arguments.empty(), EnvironmentPath(L"TOLLAVEN_EVENT_LOG"));
  ScopedEventLog installed(&event_log);

  try {
    Win32FileSystem file_system;
    Win32Clock clock;
    StandardRandom random;
    Win32GuidGenerator guid;
    Win32InstanceLock instance_lock;
    Win32HostWindow window(kServiceTitle);
    Win32ServiceHost service_host(file_system.ExecutablePath(), window);

    Env env;
    env.file_system = &file_system;
    env.clock = &clock;
    env.random = &random;
    env.guid = &guid;
    env.instance_lock = &instance_lock;
    env.service_host = &service_host;
    env.host_loop = &window;
    env.window = &window;
    env.new_ini_reader = [&file_system] { return std::make_unique<ProfileIniReader>(file_system); };
    const std::string executable_folder = file_system.ParentFolder(file_system.ExecutablePath());
    env.new_database = [executable_folder]() -> std::unique_ptr<DatabaseConnection> {
      return std::make_unique<SqliteConnection>(executable_folder);
    };
    env.new_regexp = []() -> std::unique_ptr<RegExp> { return std::make_unique<Pcre2RegExp>(); };

    int status = 0;
    {
      frmService form(env);
      status = form.Main(arguments);
    }
    // The window has unloaded: only now does the service control manager learn that the
    // service stopped.
    service_host.ReportStopped();
    return status;
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), "Load");
    return 1;
  }
}
