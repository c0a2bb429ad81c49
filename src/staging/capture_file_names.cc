#include "staging/capture_file_names.h"

#include <cstdint>
#include <exception>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "staging/file_names.h"

namespace tollaven {
namespace {

bool AllDigits(const std::string& text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

CaptureFileNames::CaptureFileNames(FileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)) {}

std::vector<std::string> CaptureFileNames::Load() {
  std::vector<std::string> problems;
  if (path_.empty() || !fs_.FileExists(path_)) return problems;
  const std::string content = fs_.ReadAll(path_);
  size_t start = 0;
  int line_number = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (line.empty()) continue;
    // "<site> <stamp>"
    const size_t blank = line.find(' ');
    const std::string site = blank == std::string::npos ? line : line.substr(0, blank);
    const std::string stamp = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (!AllDigits(site) || site.size() > 10 || std::stoll(site) > INT32_MAX || !IsStamp(stamp)) {
      problems.push_back(path_ + " line " + std::to_string(line_number) +
                         ": not a site and a stamp");
      continue;
    }
    const auto id = static_cast<int32_t>(std::stoll(site));
    // The next name of a kept stamp is in the second after it.
    sites_[id] = {stamp, kLastCaptureCounter};
    kept_[id] = stamp;
  }
  return problems;
}

std::string CaptureFileNames::Next(int32_t site, const LocalDateTime& now) {
  SiteNames& names = sites_[site];
  const std::string clock_stamp = FormatStamp(now);
  SiteNames next = names;
  if (next.stamp.empty() || clock_stamp > next.stamp) {
    next = {clock_stamp, 0};
  } else if (next.counter < kLastCaptureCounter) {
    ++next.counter;
  } else {
    next = {NextStamp(next.stamp), 0};
  }
  if (kept_[site] < next.stamp) {
    const std::string before = kept_[site];
    kept_[site] = next.stamp;
    try {
      Keep();
    } catch (const std::exception&) {
      // Not a trap: the name is not given, and the stamp is kept again at the next call.
      kept_[site] = before;
      throw;
    }
  }
  names = next;
  return CaptureStem(site, next.stamp, next.counter);
}

void CaptureFileNames::Keep() {
  if (path_.empty()) return;
  std::string content;
  for (const auto& [site, stamp] : kept_) {
    if (!stamp.empty()) content += std::to_string(site) + " " + stamp + "\n";
  }
  // Durable before any file has a name of the new stamp: a run after a power failure must
  // not hand out a name that sorts before one given already.
  fs_.ReplaceFileContents(path_, content, false);
  fs_.SyncFolder(fs_.ParentFolder(path_));
}

}  // namespace tollaven
