#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

// The notifications a program sends its service manager while it runs. Sending never throws;
// without a service manager listening nothing happens.
class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // The program is set up and serving.
  virtual void Ready() = 0;
  // A one-line status text for the service manager to show.
  virtual void Status(const std::string& text) = 0;
  // The period in milliseconds at which the service manager wants to hear Alive; 0 for never.
  virtual int64_t WatchdogPeriodMs() = 0;
  // The program is still alive (the watchdog's keep-alive).
  virtual void Alive() = 0;
  // The program is stopping.
  virtual void Stopping() = 0;
};

}  // namespace tollaven
