#include "staging/file_names.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace tollaven {
namespace {

// A day of seconds: more names taken in a row than that is no accident to step over.
constexpr int kNameTries = 86400;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int Field(std::string_view stamp, size_t at, size_t digits) {
  int value = 0;
  for (size_t i = at; i < at + digits; ++i) value = value * 10 + (stamp[i] - '0');
  return value;
}

[[noreturn]] void ThrowNoFreeName(const std::string& folder, std::string_view site,
                                  std::string_view suffix) {
  throw Error("no free name for a file " + std::string(site) + "_<stamp>" + std::string(suffix) +
              " in " + folder + " within a day of seconds");
}

}  // namespace

std::string FormatStamp(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string NextStamp(std::string_view stamp) {
  LocalDateTime t;
  t.year = Field(stamp, 0, 4);
  t.month = Field(stamp, 4, 2);
  t.day = Field(stamp, 6, 2);
  t.hour = Field(stamp, 8, 2);
  t.minute = Field(stamp, 10, 2);
  t.second = Field(stamp, 12, 2);
  if (++t.second < 60) return FormatStamp(t);
  t.second = 0;
  if (++t.minute < 60) return FormatStamp(t);
  t.minute = 0;
  if (++t.hour < 24) return FormatStamp(t);
  t.hour = 0;
  if (t.month >= 1 && t.month <= 12 && ++t.day <= DaysInMonth(t.year, t.month)) {
    return FormatStamp(t);
  }
  t.day = 1;
  if (++t.month <= 12) return FormatStamp(t);
  t.month = 1;
  ++t.year;
  return FormatStamp(t);
}

std::string StampedFileName(std::string_view site, std::string_view stamp,
                            std::string_view suffix) {
  std::string name(site);
  name += '_';
  name += stamp;
  name += suffix;
  return name;
}

std::optional<StampedName> ParseStampedName(std::string_view name, std::string_view suffix) {
  constexpr size_t kStampDigits = 14;
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  if (name.size() < kStampDigits + 2) return std::nullopt;
  const std::string_view stamp = name.substr(name.size() - kStampDigits);
  std::string_view site = name.substr(0, name.size() - kStampDigits);
  if (site.back() != '_' || !AllDigits(stamp)) return std::nullopt;
  site.remove_suffix(1);
  if (!AllDigits(site.starts_with('-') ? site.substr(1) : site)) return std::nullopt;
  return StampedName{std::string(site), std::string(stamp), std::string(suffix)};
}

namespace {

// The first stamp from `stamp` on at which `taken` holds for none of the names of the suffixes.
template <typename Taken>
std::string FirstFreeStamp(Taken&& taken, const std::string& folder, std::string_view site,
                           std::string stamp, std::initializer_list<std::string_view> suffixes) {
  for (int tries = 0; tries < kNameTries; ++tries, stamp = NextStamp(stamp)) {
    bool any = false;
    for (const std::string_view suffix : suffixes) {
      if (taken(StampedFileName(site, stamp, suffix))) {
        any = true;
        break;
      }
    }
    if (!any) return stamp;
  }
  ThrowNoFreeName(folder, site, *suffixes.begin());
}

// Renames through `rename` to the first free name from `stamp` on.
template <typename Taken, typename Rename>
std::string RenameToFirstFree(Taken&& taken, Rename&& rename, const std::string& folder,
                              std::string_view site, std::string stamp, std::string_view suffix) {
  for (int tries = 0; tries < kNameTries; ++tries, stamp = NextStamp(stamp)) {
    const std::string name = StampedFileName(site, stamp, suffix);
    if (taken(name)) continue;
    try {
      rename(name);
      return name;
    } catch (const std::exception&) {
      // Taken in the meantime: on to the next second. Any other cause is the rename's error.
      if (!taken(name)) throw;
    }
  }
  ThrowNoFreeName(folder, site, suffix);
}

}  // namespace

std::string FreeStamp(FileSystem& fs, const std::string& folder, std::string_view site,
                      std::string stamp, std::initializer_list<std::string_view> suffixes) {
  return FirstFreeStamp(
      [&](const std::string& name) { return fs.FileExists(fs.BuildPath(folder, name)); }, folder,
      site, std::move(stamp), suffixes);
}

std::string RenameToFreeName(FileSystem& fs, const std::string& path, std::string_view site,
                             std::string stamp, std::string_view suffix) {
  const std::string folder = fs.ParentFolder(path);
  return RenameToFirstFree(
      [&](const std::string& name) { return fs.FileExists(fs.BuildPath(folder, name)); },
      [&](const std::string& name) { fs.RenameFile(path, name); }, folder, site, std::move(stamp),
      suffix);
}

std::string FreeStamp(Folder& folder, std::string_view site, std::string stamp,
                      std::initializer_list<std::string_view> suffixes) {
  return FirstFreeStamp([&](const std::string& name) { return folder.FileExists(name); },
                        folder.path(), site, std::move(stamp), suffixes);
}

std::string RenameToFreeName(Folder& folder, const std::string& name, std::string_view site,
                             std::string stamp, std::string_view suffix) {
  return RenameToFirstFree([&](const std::string& other) { return folder.FileExists(other); },
                           [&](const std::string& other) { folder.RenameFile(name, other); },
                           folder.path(), site, std::move(stamp), suffix);
}

}  // namespace tollaven
