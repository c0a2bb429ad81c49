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
  // The makers of the objects the logic makes for itself: the INI reader, the staging database's
  // connection and the regular-expression engine (each made on first use). A maker is called
  // with the Env it belongs to, through NewIniReader, NewDatabase and NewRegExp, so that what it
  // makes stands on the facilities the Env holds when it is called: a file system put in the
  // place of the platform's after composition is the INI reader's too.
  std::function<std::unique_ptr<IniReader>(const Env&)> new_ini_reader;
  std::function<std::unique_ptr<DatabaseConnection>(const Env&)> new_database;
  std::function<std::unique_ptr<RegExp>(const Env&)> new_regexp;
  // A file system in memory, empty but for its root "/", and a staging database connection open
  // on a new, empty database in memory: what "--check" runs a pass in, writing nothing.
  std::function<std::unique_ptr<FileSystem>(const Env&)> new_memory_file_system;
  std::function<std::unique_ptr<DatabaseConnection>(const Env&)> new_memory_database;

  std::unique_ptr<IniReader> NewIniReader() const;
  std::unique_ptr<DatabaseConnection> NewDatabase() const;
  std::unique_ptr<RegExp> NewRegExp() const;
  std::unique_ptr<FileSystem> NewMemoryFileSystem() const;
  std::unique_ptr<DatabaseConnection> NewMemoryDatabase() const;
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
