#pragma once

#include <string>

#include "platform/event_log.h"

namespace tollaven {

// Writes every entry to the systemd journal under the identifier "VantresoTollavenService",
// with the priority of its type and the fields TOLLAVEN_EVENT_ID and TOLLAVEN_EVENT_TYPE. The
// journal shows a CR as binary data, so its copy joins the lines with LF alone.
//
// Each entry is also printed on standard error when `echo_to_stderr` is set, and whenever the
// journal cannot be reached. When `json_path` is not empty, each entry is also appended to that
// file as one JSON line (EventLogJsonLine).
class JournalEventLog : public EventLog {
 public:
  JournalEventLog(bool echo_to_stderr, std::string json_path)
      : echo_to_stderr_(echo_to_stderr), json_path_(std::move(json_path)) {}
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;
  void set_echo_to_stderr(bool echo) { echo_to_stderr_ = echo; }

 private:
  bool echo_to_stderr_;
  std::string json_path_;
};

}  // namespace tollaven
