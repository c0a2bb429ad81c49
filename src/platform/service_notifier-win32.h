#pragma once

#include "platform/service_notifier.h"

namespace tollaven {

class ServiceHost;

// Notifications to the Windows service control manager through the service host: Ready is the
// start's success (SERVICE_RUNNING). The manager has no status line and no watchdog, and it
// learns of a stop from its own control (SERVICE_STOP_PENDING): those send nothing. Outside the
// service control manager the host reports nothing either. The host belongs to the caller.
class Win32ServiceNotifier : public ServiceNotifier {
 public:
  explicit Win32ServiceNotifier(ServiceHost& host) : host_(host) {}
  void Ready() override;
  void Status(const std::string& /*text*/) override {}
  int64_t WatchdogPeriodMs() override { return 0; }
  void Alive() override {}
  void Stopping() override {}
  // Whether Ready was sent: a run that ends without it failed to start.
  bool ready() const { return ready_; }

 private:
  ServiceHost& host_;
  bool ready_ = false;
};

}  // namespace tollaven
