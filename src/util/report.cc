/*
 * Routes event entries to one process-wide log. ErrorHandler formats an error and passes it to
 * LogEvent, which writes through the installed pointer; TrapReport adds a kept copy and a count on
 * top of that.
 */
#include "util/report.h"

#include "platform/event_log.h"

namespace tollaven {
namespace {
// Not owned: whoever installs a log must keep it alive until another is installed.
EventLog* g_event_log = nullptr;
}  // namespace

EventLog* InstallEventLog(EventLog* log) {
  EventLog* previous = g_event_log;
  g_event_log = log;
  return previous;
}

std::string TrappedError::EntryText() const {
  return description + "\r\n" + (procedure.empty() ? std::string() : "Procedure: " + procedure);
}

void TrapReport::Report(const std::string& description, const std::string& procedure,
                        const std::string& subject) noexcept {
  // Counted before anything that can throw, so count() may exceed errors().size().
  ++count_;
  try {
    ErrorHandler(description, procedure);
  } catch (...) {
    // Writing the entry ran out of memory; the count says the error all the same.
  }
  try {
    errors_.push_back({description, procedure, subject});
  } catch (...) {
    // Out of memory: the count stays right, the text is left out (the entry was written).
  }
}

void TrapReport::Append(const TrapReport& other) {
  // Inserted before the count is raised, so a failed insertion leaves the count unchanged.
  errors_.insert(errors_.end(), other.errors_.begin(), other.errors_.end());
  count_ += other.count_;
}

std::string TrapReport::FirstEntryText() const {
  return errors_.empty() ? std::string() : errors_.front().EntryText();
}

void ReportTrapped(TrapReport* report, const std::string& description, const std::string& procedure,
                   const std::string& subject) {
  if (report != nullptr) {
    report->Report(description, procedure, subject);
  } else {
    ErrorHandler(description, procedure);
  }
}

void LogEvent(int32_t evtType, int32_t evtID, const std::vector<std::string>& Messages) {
  std::string text;
  for (size_t i = 0; i < Messages.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += Messages[i];
  }
  if (g_event_log != nullptr) {
    // The cast keeps the low 16 bits: 65537 becomes 1.
    g_event_log->WriteEventLog(static_cast<int16_t>(evtType), evtID, text);
  }
}

void ErrorHandler(const std::string& strMsg, const std::string& strProcedure) {
  // An empty procedure still passes a second message, so the text ends in CR LF, matching
  // EntryText.
  LogEvent(kTypeError, kEventError,
           {strMsg, strProcedure.empty() ? std::string() : "Procedure: " + strProcedure});
}

}  // namespace tollaven
