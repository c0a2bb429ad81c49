#pragma once

#include <string>

namespace tollaven {

// The service facility of the operating system: registration and the run as the service.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // True when the service was registered. A failed registration undoes what it had done, as
  // far as it can, and says why in FailureReason.
  virtual bool InstallService() = 0;
  // True when the service was unregistered. A failed removal leaves the registration as it
  // was, as far as it can, and says why in FailureReason.
  virtual bool RemoveService() = 0;
  // True when the process now runs as the service; the host loop then raises Start.
  virtual bool RunService() = 0;
  // Tells the service manager how the Start handler ended.
  virtual void ReportStarted(bool success) = 0;
  // Tells the service manager that the service stopped. Called once, by the process's entry,
  // after the window unloaded and before the process ends, in every mode; a service that did
  // not run as the service reports nothing. Never throws.
  virtual void ReportStopped() = 0;
  // Why the last InstallService or RemoveService failed, in one line for the operator (the
  // tool's exit status and what it printed, or the system's error); empty when none failed.
  virtual std::string FailureReason() const = 0;
  // One line that the service manager shows as the service's status, such as the summary of
  // the last pass; where the manager has no such line, nothing. Never throws.
  virtual void ReportStatus(const std::string& line) = 0;
};

}  // namespace tollaven
