#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_log.h"

namespace tollaven {

// Event ids and types of every entry the service writes.
inline constexpr int32_t kEventGuidFailed = 108;
inline constexpr int32_t kEventError = 109;
inline constexpr int32_t kEventStarted = 110;
inline constexpr int32_t kEventNoJit = 112;
// A setting that works but is almost always a mistake; once per start.
inline constexpr int32_t kEventSettingWarning = 112;
// The previous run ended without a stop (killed, the machine stopped); 112 as well.
inline constexpr int32_t kEventUncleanEnd = 112;
inline constexpr int32_t kTypeSuccess = 0;
inline constexpr int32_t kTypeError = 1;
inline constexpr int32_t kTypeWarning = 2;

// Installs the log that LogEvent and ErrorHandler write through; nullptr drops entries.
// Returns the log installed before.
EventLog* InstallEventLog(EventLog* log);

// Writes one entry: the messages joined with CR LF, the type narrowed to 16 bits.
void LogEvent(int32_t evtType, int32_t evtID, const std::vector<std::string>& Messages);

// Reports a trapped error: event 109 with the description and "Procedure: " and the name.
void ErrorHandler(const std::string& strMsg, const std::string& strProcedure);

// One error that a procedure trapped and reported with event 109.
struct TrappedError {
  std::string description;
  std::string procedure;  // the name after "Procedure: "
  // What it concerns, for a report per file and per site: a capture file's path, "site 7", an
  // export or reject file's name; empty for the step as a whole.
  std::string subject;
  // The entry's text as ErrorHandler writes it: the description, CR LF, "Procedure: " and the
  // name (nothing after the CR LF for an empty name).
  std::string EntryText() const;
};

// The errors that the trap boundaries of a step reported, in their order: the one reporting
// step of those boundaries. Report writes the entry at once (ErrorHandler: where the procedure
// traps, so that the entries keep their order among the others) and keeps the error, so that
// the caller reads what happened from the value instead of from the log, and no entry is
// written twice. Owned by the step's caller; not shared between threads.
class TrapReport {
 public:
  // Writes event 109 with `description` under `procedure` and keeps it. Throws nothing: where
  // memory for the error's text runs out it is counted all the same, without its text.
  void Report(const std::string& description, const std::string& procedure,
              const std::string& subject = std::string()) noexcept;
  // Takes the errors of another report, written already: they are not written again.
  void Append(const TrapReport& other);

  bool empty() const { return count_ == 0; }
  int64_t count() const { return count_; }
  const std::vector<TrappedError>& errors() const { return errors_; }
  // The entry text of the first error; empty when there is none.
  std::string FirstEntryText() const;

 private:
  std::vector<TrappedError> errors_;
  int64_t count_ = 0;
};

// Reports a trapped error through `report` when there is one, otherwise through ErrorHandler
// alone: for a procedure whose caller may or may not read what it trapped.
void ReportTrapped(TrapReport* report, const std::string& description, const std::string& procedure,
                   const std::string& subject = std::string());

// The boundary of a procedure that traps its errors, in general: runs `body` and returns what it
// returns; when an exception leaves it, `report` is called with the exception's description
// (a const char*), makes the procedure's report and returns its fallback, which is returned
// instead. A report should not throw: what it throws leaves. Helpers throw; each trapping
// procedure is one call of this or of Trap.
template <typename Report, typename Body>
auto TrapWith(Report&& report, Body&& body) -> decltype(std::forward<Body>(body)()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    return std::forward<Report>(report)(e.what());
  }
}

// The boundary of a procedure that reports through ErrorHandler (event 109): runs `body` and
// returns what it returns; an exception that leaves it is reported under the procedure's name,
// and `fallback` is returned instead.
template <typename Result, typename Body>
Result Trap(const char* procedure, Result fallback, Body&& body) {
  return TrapWith(
      [&](const char* error) -> Result {
        ErrorHandler(error, procedure);
        return std::move(fallback);
      },
      [&]() -> Result { return std::forward<Body>(body)(); });
}

// The same for a procedure without a result.
template <typename Body>
void Trap(const char* procedure, Body&& body) {
  TrapWith([&](const char* error) { ErrorHandler(error, procedure); },
           [&] { std::forward<Body>(body)(); });
}

// The boundary of a procedure without a result whose caller reads what it trapped: an exception
// that leaves `body` is reported through `report` (ReportTrapped) under the procedure's name.
// Returns whether the body ran to its end.
template <typename Body>
bool Trap(TrapReport* report, const char* procedure, Body&& body) {
  return TrapWith(
      [&](const char* error) {
        ReportTrapped(report, error, procedure);
        return false;
      },
      [&] {
        std::forward<Body>(body)();
        return true;
      });
}

// Installs a log for the lifetime of the object and puts the previous one back afterwards.
class ScopedEventLog {
 public:
  explicit ScopedEventLog(EventLog* log) : previous_(InstallEventLog(log)) {}
  ~ScopedEventLog() { InstallEventLog(previous_); }
  ScopedEventLog(const ScopedEventLog&) = delete;
  ScopedEventLog& operator=(const ScopedEventLog&) = delete;

 private:
  EventLog* previous_;
};

}  // namespace tollaven
