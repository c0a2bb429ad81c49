#pragma once

#include <string>

#include "platform/event_log.h"

namespace tollaven {

inline constexpr const wchar_t* kEventSourceName = L"VantresoTollavenService";

// Writes every entry to the Windows event log (Application) through ReportEvent, from the event
// source VantresoTollavenService (or the one set_source names), with the entry's type and id and
// its text, CR LF kept, as the one insertion string of the message "%1" that the executable's
// message table holds for every id.
//
// Each entry is also written to standard error when `echo_to_stderr` is set and a standard
// error is there, and whenever the event log cannot be reached. When `json_path` is not empty,
// each entry is also appended to that file as one JSON line (EventLogJsonLine).
class Win32EventLog : public EventLog {
 public:
  Win32EventLog(bool echo_to_stderr, std::string json_path)
      : echo_to_stderr_(echo_to_stderr), json_path_(std::move(json_path)) {}
  ~Win32EventLog() override;
  Win32EventLog(const Win32EventLog&) = delete;
  Win32EventLog& operator=(const Win32EventLog&) = delete;
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;
  // The event source of the entries from here on (VantresoTollavenCapture for the capture
  // program); set before the first entry.
  void set_source(std::wstring source) { source_name_ = std::move(source); }

 private:
  std::wstring source_name_ = kEventSourceName;
  bool echo_to_stderr_;
  std::string json_path_;
  void* source_ = nullptr;
};

}  // namespace tollaven
