#pragma once

#include <stdexcept>
#include <string>

namespace tollaven {

// An error raised inside the system. Only its description is ever reported.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
};

// An error because the process lacks a permission (to read a file, to list or enter a folder),
// so that a report can say who may do it instead. Its description is the usual one.
class AccessDeniedError : public Error {
 public:
  using Error::Error;
};

}  // namespace tollaven
