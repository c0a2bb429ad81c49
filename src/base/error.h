#pragma once

#include <stdexcept>
#include <string>

namespace tollaven {

// An error raised inside the system. Only its description is ever reported.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace tollaven
