#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace tollaven {

struct LoggedEvent {
  int type = 0;
  int id = 0;
  std::string text;
  bool operator==(const LoggedEvent&) const = default;
};

// How test failures show an entry.
inline void PrintTo(const LoggedEvent& e, std::ostream* os) {
  *os << "{type " << e.type << ", id " << e.id << ", \"" << e.text << "\"}";
}

// Keeps every entry in memory, in call order.
class FakeEventLog : public EventLog {
 public:
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override {
    entries.push_back({type, id, text});
  }
  std::vector<LoggedEvent> entries;
};

}  // namespace tollaven
