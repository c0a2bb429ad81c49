#pragma once

#include <functional>
#include <memory>

namespace tollaven {

class Clock;
class DatabaseConnection;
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
// built the Env (main, or a test with fakes).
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
  // first use. A host given neither (the host's own tests) runs passes that do nothing.
  std::function<std::unique_ptr<DatabaseConnection>()> new_database;
  std::function<std::unique_ptr<RegExp>()> new_regexp;
  // The period of the host loop's timer. Only a build made for the tests shortens it.
  int timer_period_ms = 60000;
};

}  // namespace tollaven
