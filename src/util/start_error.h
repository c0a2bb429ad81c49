#pragma once

#include <exception>
#include <string>

#include "base/error.h"

namespace tollaven {

// An error that fails a program's start with an exit status of its own (kExitConfig for a
// setting that is wrong, kExitUnavailable for a folder or database that cannot be used).
class StartError : public Error {
 public:
  StartError(int exit_status, const std::string& description)
      : Error(description), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

// Runs `body` and returns what it returns; an error that leaves it, other than a StartError,
// fails the start with `status` and the error's description.
template <typename Body>
auto FailingWith(int status, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const StartError&) {
    throw;
  } catch (const std::exception& e) {
    throw StartError(status, e.what());
  }
}

}  // namespace tollaven
