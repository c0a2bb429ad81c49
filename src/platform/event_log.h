#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

// The system log: one entry per call, in call order. Writing never throws and never
// reports through the event log again; an entry that cannot be written is dropped.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept = 0;
};

}  // namespace tollaven
