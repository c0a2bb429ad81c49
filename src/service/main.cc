// The process entry of tollavensvc: builds the platform facilities and hands the command line
// to the host window.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock-posix.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-posix.h"
#include "platform/file_system-posix.h"
#include "platform/guid-posix.h"
#include "platform/host_loop-posix.h"
#include "platform/instance_lock-posix.h"
#include "platform/profile_ini_reader.h"
#include "platform/regexp-pcre2.h"
#include "platform/service_host-posix.h"
#include "platform/standard_random.h"
#include "platform/window-posix.h"
#include "service/frm_service.h"
#include "util/report.h"

int main(int argc, char** argv) {
  using namespace tollaven;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* json_log = std::getenv("TOLLAVEN_EVENT_LOG");
  // Under the service manager the journal is the only place for entries; in every other mode
  // they are also shown on the terminal.
  JournalEventLog event_log(!arguments.empty(), json_log != nullptr ? json_log : "");
  ScopedEventLog installed(&event_log);

  try {
    PosixFileSystem file_system;
    PosixClock clock;
    StandardRandom random;
    PosixGuidGenerator guid;
    PosixInstanceLock instance_lock;
    SystemdServiceHost service_host(file_system.ExecutablePath());
    PosixHostLoop host_loop;
    TerminalWindow window;

    Env env;
    env.file_system = &file_system;
    env.clock = &clock;
    env.random = &random;
    env.guid = &guid;
    env.instance_lock = &instance_lock;
    env.service_host = &service_host;
    env.host_loop = &host_loop;
    env.window = &window;
    env.new_ini_reader = [&file_system] { return std::make_unique<ProfileIniReader>(file_system); };
    const std::string executable_folder = file_system.ParentFolder(file_system.ExecutablePath());
    env.new_database = [executable_folder]() -> std::unique_ptr<DatabaseConnection> {
      return std::make_unique<SqliteConnection>(executable_folder);
    };
    env.new_regexp = []() -> std::unique_ptr<RegExp> { return std::make_unique<Pcre2RegExp>(); };
#ifdef TOLLAVEN_TEST_TICK
    // The tests' own build of the executable runs its passes on a short tick.
    if (const char* tick = std::getenv("TOLLAVEN_TEST_TICK_MS")) {
      env.timer_period_ms = std::atoi(tick);
    }
#endif

    frmService form(env);
    return form.Main(arguments);
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), "Load");
    return 1;
  }
}
