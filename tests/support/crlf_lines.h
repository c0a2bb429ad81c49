#pragma once

#include <string>
#include <vector>

namespace tollaven::testing_support {

// The lines of a text whose lines end in CR LF (an export file, a reject file), without their
// ends; a last line without one counts too.
inline std::vector<std::string> CrLfLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace tollaven::testing_support
