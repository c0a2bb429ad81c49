#pragma once

namespace tollaven {

// The service facility of the operating system: registration and the run as the service.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // True when the service was registered.
  virtual bool InstallService() = 0;
  // True when the service was unregistered.
  virtual bool RemoveService() = 0;
  // True when the process now runs as the service; the host loop then raises Start.
  virtual bool RunService() = 0;
  // Tells the service manager how the Start handler ended.
  virtual void ReportStarted(bool success) = 0;
};

}  // namespace tollaven
