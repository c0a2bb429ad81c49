#pragma once

#include <memory>
#include <string>

namespace tollaven {

// A settings file in the manner of Windows profile files.
class IniReader {
 public:
  virtual ~IniReader() = default;
  virtual void SetFile(const std::string& path) = 0;
  // Below 1 when the file is missing or unreadable; at least 1 for an existing file.
  virtual int Count() = 0;
  virtual std::string FilePath() const = 0;
  // The key's value, or the default when the key is absent.
  virtual std::string Read(const std::string& section, const std::string& key,
                           const std::string& default_value) = 0;
};

}  // namespace tollaven
