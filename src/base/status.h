#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tollaven {

// What kind of failure a Status carries; the message says the rest.
enum class StatusCode {
  kOk = 0,
  // Any failure that has no kind of its own below.
  kFailed,
  // The process lacks a permission (to read a file, to enter a folder).
  kAccessDenied,
  // Of the staging database, which every later step on the connection would meet too.
  kDatabase,
};

// The outcome of a step: ok, or a code and a message (the description that a report shows, as
// an Error's). An ok Status holds no allocation and costs one pointer to return; copying a
// failed one copies its message. Whoever gets a Status reads it: the class is [[nodiscard]].
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message)
      : failure_(code == StatusCode::kOk ? nullptr
                                         : std::make_unique<Failure>(code, std::move(message))) {}
  Status(const Status& other)
      : failure_(other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) {
      failure_ = other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr;
    }
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status Ok() { return Status(); }
  static Status Failed(std::string message) {
    return Status(StatusCode::kFailed, std::move(message));
  }

  bool ok() const { return failure_ == nullptr; }
  StatusCode code() const { return failure_ ? failure_->code : StatusCode::kOk; }
  // Empty for an ok Status.
  const std::string& message() const { return failure_ ? failure_->message : EmptyMessage(); }

 private:
  struct Failure {
    Failure(StatusCode c, std::string m) : code(c), message(std::move(m)) {}
    StatusCode code;
    std::string message;
  };
  static const std::string& EmptyMessage() {
    static const std::string empty;
    return empty;
  }

  std::unique_ptr<Failure> failure_;
};

// A value of type T, or the failed Status that kept it from being made. Reading the value of a
// failed Result is a programming error (std::optional's bad_optional_access).
template <typename T>
class [[nodiscard]] Result {
 public:
  // A value: `Result<int64_t> r = 3;`.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // A failure; an ok `status`, which says nothing of what failed, becomes a failure that says
  // there is no value.
  Result(Status status)  // NOLINT: implicit on purpose
      : status_(status.ok() ? Status::Failed("no value") : std::move(status)) {}

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  const T& value() const& { return value_.value(); }
  T& value() & { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  // The value, or `fallback` for a failure.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Status status_;
};

// The boundary between code that throws and code that returns what happened: runs `body` and
// returns ok, or the failure of the exception that left it (an AccessDeniedError as
// kAccessDenied, any other as kFailed), its description the message. Errors that are not
// exceptions (a crash) are not its business.
template <typename Body>
Status StatusOf(Body&& body) {
  try {
    std::forward<Body>(body)();
    return Status::Ok();
  } catch (const AccessDeniedError& e) {
    return Status(StatusCode::kAccessDenied, e.what());
  } catch (const std::exception& e) {
    return Status::Failed(e.what());
  }
}

}  // namespace tollaven
