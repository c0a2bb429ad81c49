/*
 * Parses a settings file once into a flat list of entries in file order, then answers every query
 * by scanning that list. SetFile has to come first, as it replaces all that the queries read.
 * Section and key names are lowered when stored and again when asked for, so plain equality
 * compares them without case.
 */
#include "platform/profile_ini_reader.h"

#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "platform/file_system.h"

namespace tollaven {

// State is cleared before the read, so if reading throws, nothing of an earlier file remains and
// the count is 0.
void ProfileIniReader::SetFile(const std::string& path) {
  // Messages name the file the operator edits, not a link to it.
  path_ = file_system_.ResolvedPath(path);
  count_ = 0;
  entries_.clear();
  sections_.clear();
  const std::optional<std::string> content = file_system_.ReadSettingsFile(path_);
  if (!content) return;  // a missing file counts 0
  Parse(*content);
}

void ProfileIniReader::Parse(const std::string& content) {
  std::string_view rest(content);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  std::string section;
  int lines = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Text after the last line feed is still a line, but a final line feed adds none: "a\nb" and
    // "a\nb\n" both count 2.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++lines;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';') continue;
    // A header without "]" is skipped, and the keys after it stay in the section before.
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        const std::string_view written = TrimBlanks(line.substr(1, close - 1));
        section = LowerAscii(written);
        bool known = false;
        for (const std::string& s : sections_) known = known || LowerAscii(s) == section;
        if (!known) sections_.emplace_back(written);
      }
      continue;
    }
    // Only the first "=" splits, so "A=b=c" gives the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    // Trimming came first, so blanks inside the quotes survive; the size check keeps a lone quote
    // as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    // Repeated keys are all stored: Read takes the first, Occurrences reports each.
    entries_.push_back({section, LowerAscii(key), std::string(value), std::string(key), lines});
  }
  // An empty file counts 1, which tells it from a missing one.
  count_ = lines > 0 ? lines : 1;
}

std::string ProfileIniReader::Read(const std::string& section, const std::string& key,
                                   const std::string& default_value) {
  const std::string s = LowerAscii(section);
  const std::string k = LowerAscii(key);
  // A key present with an empty value returns that, not the default.
  for (const Entry& e : entries_) {
    if (e.section == s && e.key == k) return e.value;
  }
  return default_value;
}

}  // namespace tollaven

namespace tollaven {

std::vector<std::string> ProfileIniReader::Sections() const { return sections_; }

std::vector<ProfileIniReader::Occurrence> ProfileIniReader::Occurrences(
    const std::string& section) const {
  const std::string s = LowerAscii(section);
  std::vector<Occurrence> found;
  for (const Entry& e : entries_) {
    if (e.section == s) found.push_back({e.key_as_written, e.line});
  }
  return found;
}

std::vector<std::string> ProfileIniReader::Keys(const std::string& section) const {
  const std::string s = LowerAscii(section);
  std::vector<std::string> keys;
  std::vector<std::string> lowered;
  // Repeated keys keep the spelling of their first appearance.
  for (const Entry& e : entries_) {
    if (e.section != s) continue;
    bool seen = false;
    for (const std::string& k : lowered) seen = seen || k == e.key;
    if (seen) continue;
    lowered.push_back(e.key);
    keys.push_back(e.key_as_written);
  }
  return keys;
}

}  // namespace tollaven
