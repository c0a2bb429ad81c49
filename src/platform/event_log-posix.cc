#include "platform/event_log-posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/event_log_json.h"

namespace tollaven {
namespace {

// Type 1 becomes LOG_ERR and 2 LOG_WARNING; other values, 0 included, are LOG_INFO.
int PriorityOf(int16_t type) {
  switch (type) {
    case 1:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

void WriteFully(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, so each round goes on from the first byte not yet
    // taken.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;  // an entry that cannot be written is dropped
    done += static_cast<size_t>(n);
  }
}

// Whether a datagram socket at the path takes connections: false when it is missing, is no
// socket, or nobody listens on it.
bool SocketReachable(const std::string& path) {
  sockaddr_un address{};
  // sun_path must also hold the closing zero, so a path of exactly its size is already too long.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

void JournalEventLog::WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept {
  try {
    const std::string journal_text = WithoutCrBeforeLf(text);
    bool sent = false;
    if (SocketReachable(journal_socket_)) {
      sent = sd_journal_send("MESSAGE=%s", journal_text.c_str(), "PRIORITY=%d", PriorityOf(type),
                             "SYSLOG_IDENTIFIER=%s", identifier_.c_str(), "TOLLAVEN_EVENT_ID=%d",
                             id, "TOLLAVEN_EVENT_TYPE=%d", type, nullptr) >= 0;
    }
    if (echo_to_stderr_ || !sent) {
      WriteFully(STDERR_FILENO, TerminalEventLine(type, id, text, EventTimeNow()));
    }
    if (!json_path_.empty()) {
      const int fd = ::open(json_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        WriteFully(fd, EventLogJsonLine(type, id, text, EventTimeNow()) + "\n");
        ::close(fd);
      }
    }
  } catch (...) {
    // Reporting must neither end the process nor report again.
  }
}

}  // namespace tollaven
