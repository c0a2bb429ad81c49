#include "platform/service_notifier-posix.h"

#include <systemd/sd-daemon.h>

namespace tollaven {

void SystemdNotifier::Ready() { sd_notify(0, "READY=1"); }

void SystemdNotifier::Status(const std::string& text) {
  // One line: systemd takes the first line break as the end of the assignment.
  std::string line = "STATUS=";
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  sd_notify(0, line.c_str());
}

int64_t SystemdNotifier::WatchdogPeriodMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
  const auto half_ms = static_cast<int64_t>(usec / 2000);
  return half_ms > 0 ? half_ms : 1;
}

void SystemdNotifier::Alive() { sd_notify(0, "WATCHDOG=1"); }

void SystemdNotifier::Stopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace tollaven
