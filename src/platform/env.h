#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tollaven {

class Clock;
class DatabaseConnection;
class EventLog;
class FileSystem;
class GuidGenerator;
class HostLoop;
class IniReader;
class InstanceLock;
class Random;
class RegExp;
class ServiceHost;
class Window;

// The outside facilities the logic reaches, one interface each. The objects belong to whoever
// built the Env (a PlatformEnv, or a test with fakes).
struct Env {
  FileSystem* file_system = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  GuidGenerator* guid = nullptr;
  InstanceLock* instance_lock = nullptr;
  ServiceHost* service_host = nullptr;
  HostLoop* host_loop = nullptr;
  Window* window = nullptr;
  std::function<std::unique_ptr<IniReader>()> new_ini_reader;
  // Make the staging database connection and the regular-expression engine; each is made on
  // first use.
  std::function<std::unique_ptr<DatabaseConnection>()> new_database;
  std::function<std::unique_ptr<RegExp>()> new_regexp;
  // Make a file system in memory, empty but for its root "/", and a staging database connection
  // open on a new, empty database in memory: what "--check" runs a pass in, writing nothing.
  std::function<std::unique_ptr<FileSystem>()> new_memory_file_system;
  std::function<std::unique_ptr<DatabaseConnection>()> new_memory_database;
  // The period of the host loop's timer. Only a build made for the tests shortens it.
  int timer_period_ms = 60000;
};

// The real facilities of the platform the program is built for, composed once per platform
// (env-posix.cc, env-win32.cc) so that the process entries do not repeat the wiring. It owns
// them; env() points into it and lives as long as it does.
class PlatformEnv {
 public:
  virtual ~PlatformEnv() = default;
  virtual Env& env() = 0;
};

// Makes the platform's facilities; `window_title` is the caption of the host window where the
// platform has one. Throws when one cannot be made (the executable's path cannot be read).
std::unique_ptr<PlatformEnv> NewPlatformEnv(const std::string& window_title);

// The platform's system log (the systemd journal, the Windows event log), which also appends
// each entry to the JSON file that TOLLAVEN_EVENT_LOG names when that is set, and writes it on
// standard error when `echo_to_stderr` is set (every mode but the service's).
std::unique_ptr<EventLog> NewPlatformEventLog(bool echo_to_stderr);

}  // namespace tollaven
