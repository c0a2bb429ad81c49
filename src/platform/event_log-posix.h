#pragma once

#include <string>

#include "platform/event_log.h"

namespace tollaven {

// The socket on which the systemd journal takes entries.
inline constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// Writes every entry to the systemd journal under its identifier ("VantresoTollavenService"
// unless set_identifier names another program),
// with the priority of its type and the fields TOLLAVEN_EVENT_ID and TOLLAVEN_EVENT_TYPE. The
// journal shows a CR as binary data, so its copy joins the lines with LF alone.
//
// Each entry is also printed on standard error when `echo_to_stderr` is set, and whenever the
// journal cannot be reached: when nothing takes datagrams at `journal_socket` (in a container
// without journald the socket is missing, and sd_journal_send then reports success for an entry
// it dropped), or when sending fails. The check is made for every entry, so a journal that
// comes or goes while the service runs is followed. When `json_path` is not empty, each entry
// is also appended to that file as one JSON line (EventLogJsonLine).
class JournalEventLog : public EventLog {
 public:
  JournalEventLog(bool echo_to_stderr, std::string json_path,
                  std::string journal_socket = kJournalSocket)
      : echo_to_stderr_(echo_to_stderr),
        json_path_(std::move(json_path)),
        journal_socket_(std::move(journal_socket)) {}
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;
  void set_identifier(std::string identifier) { identifier_ = std::move(identifier); }

 private:
  bool echo_to_stderr_;
  std::string json_path_;
  std::string journal_socket_;
  std::string identifier_ = "VantresoTollavenService";
};

}  // namespace tollaven
