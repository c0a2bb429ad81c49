#include "util/terminal_event_log.h"

#include <exception>

#include "platform/event_log_json.h"
#include "platform/window.h"

namespace tollaven {

void TerminalEventLog::WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept {
  try {
    window_.PrintErrorLine("Event " + std::to_string(id) + " (" + EventTypeName(type) +
                           "): " + ForTerminal(text));
  } catch (...) {
    // Reporting must neither end the process nor report again.
  }
}

}  // namespace tollaven
