#include "util/installation.h"

#include <string>

#include "platform/service_host.h"
#include "platform/window.h"
#include "version.h"

namespace tollaven {

std::string VersionText() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionRevision);
}

bool InstallOrRemoveService(ServiceHost& host, Window& window, bool install, bool silent,
                            const std::string& title) {
  const bool done = install ? host.InstallService() : host.RemoveService();
  if (silent) return done;
  const char* text = install
                         ? (done ? "Service installed successfully" : "Service failed to install")
                         : (done ? "Service removed successfully" : "Service failed to remove");
  window.ShowMessageBox(text, title,
                        done ? Window::Icon::kInformation : Window::Icon::kExclamation);
  // The box's text stays as it is; the terminal also learns why.
  if (!done) {
    const std::string reason = host.FailureReason();
    if (!reason.empty()) window.PrintErrorLine(reason);
  }
  return done;
}

}  // namespace tollaven
