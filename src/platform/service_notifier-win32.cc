/*
 * Passes readiness to the service host as a successful start, setting the flag first.
 */
#include "platform/service_notifier-win32.h"

#include "platform/service_host.h"

namespace tollaven {

void Win32ServiceNotifier::Ready() {
  ready_ = true;
  host_.ReportStarted(true);
}

}  // namespace tollaven
