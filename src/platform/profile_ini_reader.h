#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ini_reader.h"

namespace tollaven {

class FileSystem;

// Reads settings files the way Windows profile files are read: section and key names compare
// without case, the first occurrence of a key wins, lines whose first non-blank character is
// ";" are comments, a ";" inside a value belongs to the value, blanks around names and values
// are trimmed, a value in one pair of double quotes loses them, CR LF and LF both end lines,
// and a leading UTF-8 byte-order mark is ignored. The count is the number of lines, at least 1,
// for a file that could be read, and 0 for a missing one. The file is read with
// FileSystem::ReadSettingsFile: another process's lock does not keep it from being read, and a
// FIFO at its path fails at once instead of holding the start.
class ProfileIniReader : public IniReader {
 public:
  explicit ProfileIniReader(FileSystem& file_system) : file_system_(file_system) {}
  void SetFile(const std::string& path) override;
  int Count() override { return count_; }
  std::string FilePath() const override { return path_; }
  std::string Read(const std::string& section, const std::string& key,
                   const std::string& default_value) override;
  // The section names as written (not lowered), each once, in the order of first appearance;
  // a section counts from its header, also when it has no key.
  std::vector<std::string> Sections() const;
  // The keys of a section (its name compares without case) as written, each once, in order.
  std::vector<std::string> Keys(const std::string& section) const;
  std::vector<Occurrence> Occurrences(const std::string& section) const override;

 private:
  struct Entry {
    std::string section;  // lower case
    std::string key;      // lower case
    std::string value;
    std::string key_as_written;
    int line = 0;
  };
  void Parse(const std::string& content);

  FileSystem& file_system_;
  std::string path_;
  int count_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::string> sections_;  // as written
};

}  // namespace tollaven
