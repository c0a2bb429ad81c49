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

// Counts the error entries (event 109) written while it lives: it installs itself as the log and
// passes every entry on to the log installed before, which it puts back when it goes.
class ErrorCounter : public EventLog {
 public:
  ErrorCounter() : next_(InstallEventLog(this)) {}
  ~ErrorCounter() override { InstallEventLog(next_); }
  ErrorCounter(const ErrorCounter&) = delete;
  ErrorCounter& operator=(const ErrorCounter&) = delete;
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;
  int errors() const { return errors_; }
  // The text of the first error entry; empty before one.
  const std::string& first_error() const { return first_error_; }

 private:
  EventLog* next_;
  int errors_ = 0;
  std::string first_error_;
};

}  // namespace tollaven
