#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tollaven {

// A settings file in the manner of Windows profile files.
class IniReader {
 public:
  virtual ~IniReader() = default;
  // Reads the file. Throws with the file system's description when something is at the path
  // that cannot be read as a settings file (a FIFO, a folder, no permission); a missing file is
  // no error.
  virtual void SetFile(const std::string& path) = 0;
  // Below 1 when the file is missing; at least 1 for a file that was read.
  virtual int Count() = 0;
  // The file's path with its links resolved (FileSystem::ResolvedPath), as messages name it.
  virtual std::string FilePath() const = 0;
  // The key's value, or the default when the key is absent.
  virtual std::string Read(const std::string& section, const std::string& key,
                           const std::string& default_value) = 0;
  // One "key=value" line of a section: the key as written and the line's number from 1.
  struct Occurrence {
    std::string key;
    int line = 0;
  };
  // Every key line of a section (its name compares without case), in the file's order, a
  // repeated key each time it stands; Read gives the value of its first.
  virtual std::vector<Occurrence> Occurrences(const std::string& section) const = 0;
};

}  // namespace tollaven
