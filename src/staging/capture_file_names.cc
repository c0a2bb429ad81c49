#include "staging/capture_file_names.h"

#include <cstdio>

#include "base/error.h"
#include "platform/file_system.h"

namespace tollaven {
namespace {

constexpr int kLastCounter = 999;
constexpr size_t kStampLength = 14;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool AllDigits(const std::string& text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// The fields of a stamp; false when it is not one (14 digits naming a real time).
bool ParseStamp(const std::string& stamp, LocalDateTime* t) {
  if (stamp.size() != kStampLength || !AllDigits(stamp)) return false;
  const auto field = [&stamp](size_t at, size_t length) {
    return std::stoi(stamp.substr(at, length));
  };
  *t = {field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2), field(12, 2)};
  return t->month >= 1 && t->month <= 12 && t->day >= 1 &&
         t->day <= DaysInMonth(t->year, t->month) && t->hour <= 23 && t->minute <= 59 &&
         t->second <= 59;
}

}  // namespace

std::string FormatCaptureStamp(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string NextSecondStamp(const std::string& stamp) {
  LocalDateTime t;
  if (!ParseStamp(stamp, &t)) throw Error("not a capture file stamp: " + stamp);
  if (++t.second == 60) {
    t.second = 0;
    if (++t.minute == 60) {
      t.minute = 0;
      if (++t.hour == 24) {
        t.hour = 0;
        if (++t.day > DaysInMonth(t.year, t.month)) {
          t.day = 1;
          if (++t.month == 13) {
            t.month = 1;
            ++t.year;
          }
        }
      }
    }
  }
  return FormatCaptureStamp(t);
}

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
    LocalDateTime t;
    if (!AllDigits(site) || site.size() > 10 || std::stoll(site) > INT32_MAX ||
        !ParseStamp(stamp, &t)) {
      problems.push_back(path_ + " line " + std::to_string(line_number) +
                         ": not a site and a stamp");
      continue;
    }
    const auto id = static_cast<int32_t>(std::stoll(site));
    // The next name of a kept stamp is in the second after it.
    sites_[id] = {stamp, kLastCounter};
    kept_[id] = stamp;
  }
  return problems;
}

std::string CaptureFileNames::Next(int32_t site, const LocalDateTime& now) {
  SiteNames& names = sites_[site];
  const std::string clock_stamp = FormatCaptureStamp(now);
  SiteNames next = names;
  if (next.stamp.empty() || clock_stamp > next.stamp) {
    next = {clock_stamp, 0};
  } else if (next.counter < kLastCounter) {
    ++next.counter;
  } else {
    next = {NextSecondStamp(next.stamp), 0};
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
  std::string stem = std::to_string(site) + "_" + next.stamp;
  if (next.counter > 0) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "_%03d", next.counter);
    stem += suffix;
  }
  return stem;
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
