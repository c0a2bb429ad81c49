#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tollaven {

class AppendFiles;
class Clock;
class DatabaseConnection;
class EventLog;
class EventLoop;
class FileSystem;
class GuidGenerator;
class HostLoop;
class IniReader;
class InstanceLock;
class Network;
class Random;
class RegExp;
class SerialPorts;
class ServiceHost;
class ServiceNotifier;
class Window;

// The two programs of an installation, which the platform composes each in its own way.
enum class Program {
  kService,  // tollavensvc: the passes from capture files to export files, on the host loop
  kCapture,  // tollavencap: the PBXs' records into capture files, on the event loop
};

// The outside facilities the logic reaches, one interface each: one struct for both programs,
// each of which finds its own facilities set and leaves the other's null. The objects belong to
// whoever built the Env (a PlatformEnv, or a test with fakes).
struct Env {
  // Both programs'.
  FileSystem* file_system = nullptr;
  InstanceLock* instance_lock = nullptr;
  ServiceHost* service_host = nullptr;  // the program's own service
  Window* window = nullptr;

  // The service's.
  Clock* clock = nullptr;  // local time: names the export files and stamps the passes
  Random* random = nullptr;
  GuidGenerator* guid = nullptr;
  HostLoop* host_loop = nullptr;

  // The capture program's.
  AppendFiles* append_files = nullptr;
  const Clock* wall_clock = nullptr;  // UTC: names the capture files and stamps the status
  EventLoop* loop = nullptr;
  Network* network = nullptr;
  SerialPorts* serial_ports = nullptr;
  ServiceNotifier* notifier = nullptr;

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

// Makes the platform's facilities of `program`, those of Env's part for both and those of its own
// part, with the makers; `title` is the program's, the caption of the host window where the
// platform has one. Throws when one cannot be made (the executable's path cannot be read).
std::unique_ptr<PlatformEnv> NewPlatformEnv(Program program, const std::string& title);

// The platform's system log (the systemd journal, the Windows event log) under the program's
// own name (VantresoTollavenService, VantresoTollavenCapture), which also appends each entry to
// the JSON file that TOLLAVEN_EVENT_LOG names when that is set, and writes it on standard error
// when `echo_to_stderr` is set (every mode but the service's).
std::unique_ptr<EventLog> NewPlatformEventLog(Program program, bool echo_to_stderr);

}  // namespace tollaven
