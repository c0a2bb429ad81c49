/*
 * Sends event entries to the one log installed for the process. LogEvent joins the messages and
 * hands them over, and ErrorHandler goes through LogEvent. An ErrorCounter is itself such a log,
 * which counts an entry before passing it on.
 */
#include "util/report.h"

#include "platform/event_log.h"

namespace tollaven {
namespace {
// Not owned: an installed log must live until another takes its place.
EventLog* g_event_log = nullptr;
}  // namespace

EventLog* InstallEventLog(EventLog* log) {
  EventLog* previous = g_event_log;
  g_event_log = log;
  return previous;
}

void ErrorCounter::WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept {
  if (id == kEventError) {
    // The count marks the first error, since that entry's text may itself be empty.
    if (errors_ == 0) {
      try {
        first_error_ = text;
      } catch (...) {  // out of memory: the count stays right, the text is left out
      }
    }
    ++errors_;
  }
  if (next_ != nullptr) next_->WriteEventLog(type, id, text);
}

void LogEvent(int32_t evtType, int32_t evtID, const std::vector<std::string>& Messages) {
  std::string text;
  for (size_t i = 0; i < Messages.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += Messages[i];
  }
  if (g_event_log != nullptr) {
    g_event_log->WriteEventLog(static_cast<int16_t>(evtType), evtID, text);
  }
}

void ErrorHandler(const std::string& strMsg, const std::string& strProcedure) {
  // Without a procedure name the second message is empty but still joined, so the text ends in CR
  // LF.
  LogEvent(kTypeError, kEventError,
           {strMsg, strProcedure.empty() ? std::string() : "Procedure: " + strProcedure});
}

}  // namespace tollaven
