#pragma once

#include "platform/service_notifier.h"

namespace tollaven {

// Notifications to systemd through sd_notify (NOTIFY_SOCKET); the watchdog period is half of
// what sd_watchdog_enabled reports for this process (WATCHDOG_USEC), as systemd advises.
class SystemdNotifier : public ServiceNotifier {
 public:
  void Ready() override;
  void Status(const std::string& text) override;
  int64_t WatchdogPeriodMs() override;
  void Alive() override;
  void Stopping() override;
};

}  // namespace tollaven
