#pragma once

#include <cstdint>
#include <string>

#include "platform/event_log.h"

namespace tollaven {

class Window;

// The event log of the commands that only print and of a refused second instance: each entry
// goes to the window's error stream as "Event <id> (<type>): <text>", never to the system log,
// which belongs to the running program. The window belongs to the caller and must outlive it.
// Writing traps every error: reporting must neither end the process nor report again.
class TerminalEventLog : public EventLog {
 public:
  explicit TerminalEventLog(Window& window) : window_(window) {}
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;

 private:
  Window& window_;
};

}  // namespace tollaven
