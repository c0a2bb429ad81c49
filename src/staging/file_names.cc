/*
 * Builds and takes apart the names files carry in the data folder, and steps a stamp second by
 * second until a name is free. The builders join a site, a stamp and a suffix; the parsers undo
 * that and give none for a name of another form. Views they return point into the caller's text,
 * which must outlive them. No state is kept between calls. The free-name searches come in two
 * pairs, for a path and for an open folder, and both run through the same two templates, which
 * receive the folder's operations as callables.
 */
#include "staging/file_names.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "util/pattern.h"

namespace tollaven {
namespace {

// A day of seconds: more names taken in a row than that is no accident to step over.
constexpr int kNameTries = 86400;

// Empty text counts as not being digits, so a parser need not test separately for a missing part:
// the "-" alone in "-_20131222101500" leaves nothing after the sign and is refused.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table without a check; both callers test it first.
// Century years are leap only when divisible by 400: 2000 has a 29 February, 2100 has not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads `digits` characters from `at` as a decimal number, with no check of length or content, so
// the caller must know they are digits: Field("20261222090507", 4, 2) is 12.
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

bool IsStamp(std::string_view text) {
  // Length and digits come first, because Field reads fixed positions unchecked.
  if (text.size() != kStampDigits || !AllDigits(text)) return false;
  const int month = Field(text, 4, 2);
  const int day = Field(text, 6, 2);
  // The order matters: the month is known to be 1 to 12 before DaysInMonth uses it as an index.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(Field(text, 0, 4), month) &&
         Field(text, 8, 2) <= 23 && Field(text, 10, 2) <= 59 && Field(text, 12, 2) <= 59;
}

// Only digits are asked for, not a real date; IsStamp tells that. A refeed name gives none, since
// "refeed_" follows its first "_".
std::optional<std::string_view> StampOf(std::string_view name) {
  const size_t underscore = name.find('_');
  if (underscore == std::string_view::npos || name.size() < underscore + 1 + kStampDigits) {
    return std::nullopt;
  }
  const std::string_view stamp = name.substr(underscore + 1, kStampDigits);
  if (!AllDigits(stamp)) return std::nullopt;
  return stamp;
}

// A counter of 0 or less adds nothing. With 12, site 7 gives "7_<stamp>_012"; the zeros keep
// counters up to 999 at one width.
std::string CaptureStem(int32_t site, std::string_view stamp, int counter) {
  std::string stem = std::to_string(site);
  stem += '_';
  stem += stamp;
  if (counter > 0) {
    char text[16];
    std::snprintf(text, sizeof(text), "_%03d", counter);
    stem += text;
  }
  return stem;
}

// `n` is separate from the counter a stem may already hold: stem "7_<stamp>_012" with `n` 3 gives
// "7_<stamp>_012_003.med".
std::string CaptureFileName(std::string_view stem, int n) {
  std::string name(stem);
  if (n > 0) {
    char text[16];
    std::snprintf(text, sizeof(text), "_%03d", n);
    name += text;
  }
  name += kCaptureSuffix;
  return name;
}

bool IsCaptureFileName(std::string_view name) { return MatchesPattern(name, kCaptureFilePattern); }

std::string PartName(std::string_view capture_name) {
  return std::string(capture_name) + std::string(kPartSuffix);
}

std::optional<std::string_view> PartStem(std::string_view name) {
  // Nine characters, ".med.part". A name must be longer than this, so the stem is never empty and
  // the subtraction below cannot wrap.
  constexpr size_t kEnd = kCaptureSuffix.size() + kPartSuffix.size();
  if (name.size() <= kEnd || !name.ends_with(kPartSuffix) ||
      name.substr(name.size() - kEnd, kCaptureSuffix.size()) != kCaptureSuffix) {
    return std::nullopt;
  }
  if (!IsDigit(name[0]) || name.find('_') == std::string_view::npos) return std::nullopt;
  return name.substr(0, name.size() - kEnd);
}

std::string ClaimedName(std::string_view capture_name) {
  return std::string(capture_name) + std::string(kClaimSuffix);
}

std::optional<std::string_view> UnclaimedName(std::string_view name) {
  if (name.size() <= kClaimSuffix.size() || !name.ends_with(kClaimSuffix)) return std::nullopt;
  name.remove_suffix(kClaimSuffix.size());
  // The rest must itself pass as a capture file's name, so "notes.med.staging" is not taken for a
  // claimed file.
  if (!IsCaptureFileName(name)) return std::nullopt;
  return name;
}

std::optional<int32_t> SiteIdOf(std::string_view file_name) {
  // Without a "_" the whole name is taken as the site, so "7.med" fails at its dot.
  const std::string_view site = file_name.substr(0, file_name.find('_'));
  if (site.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : site) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so `value` stays far below the 64-bit limit however long the text
    // is, while leading zeros may run on freely.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool IsTempName(std::string_view name) { return name.ends_with(kTempSuffix); }

// Cuts by length without looking at the ending, so call it only for a name that IsTempName
// accepts.
std::string WithoutTempSuffix(std::string_view temp_name) {
  return std::string(temp_name.substr(0, temp_name.size() - kTempSuffix.size()));
}

// Since this ends in ".tmp", IsTempName knows it, and WithoutTempSuffix gives "<name>.rej", the
// same as CopyName(name, 1, kRejectSuffix).
std::string UnmatchedTextTempName(std::string_view capture_name) {
  return std::string(capture_name) + std::string(kRejectTempSuffix);
}

std::string CopyName(std::string_view name, int n, std::string_view suffix) {
  std::string copy(name);
  if (n >= 2) {
    copy += '.';
    copy += std::to_string(n);
  }
  copy += suffix;
  return copy;
}

std::string_view WithoutCopyNumber(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  // A dot at the very end has no number after it, so the name is kept whole.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return name;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
  }
  return name.substr(0, dot);
}

std::string RefeedName(std::string_view site, std::string_view stamp) {
  std::string name(site);
  name += "_refeed_";
  name += stamp;
  name += kCaptureSuffix;
  return name;
}

// IsTempName accepts this name, but WithoutTempSuffix would leave ".refeed" on it; the finished
// name is the one that was passed in.
std::string RefeedTempName(std::string_view refeed_name) {
  return std::string(refeed_name) + ".refeed.tmp";
}

std::string RefedName(std::string_view reject_file) { return std::string(reject_file) + ".refed"; }

// Fixed widths with leading zeros put each field where Field looks for it, and make stamps of
// four-digit years sort as text in time order.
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
  // Each unit that is not full returns at once; a full one is set to its lowest value and carries
  // on: "20131231235959" runs through every step to "20140101000000".
  if (++t.second < 60) return FormatStamp(t);
  t.second = 0;
  if (++t.minute < 60) return FormatStamp(t);
  t.minute = 0;
  if (++t.hour < 24) return FormatStamp(t);
  t.hour = 0;
  // The month is tested before DaysInMonth indexes with it, as the stamp is only known to be
  // digits. A month out of range falls through to the carry below.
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
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  // One character of site, the "_" and the 14 digits make 16, the shortest name possible; `site`
  // is therefore not empty when back() is called.
  if (name.size() < kStampDigits + 2) return std::nullopt;
  // The stamp is cut from the end, so a digit too many shows up in the site: "7_201312221015001"
  // leaves "7_2", which does not end in "_".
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
  // One suffix taken spoils the whole second, so the files of one stamp can share it. Nothing is
  // reserved: the stamp was free when looked at.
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
  // An empty list returns the first stamp at once above, so there is a first suffix to name here.
  ThrowNoFreeName(folder, site, *suffixes.begin());
}

// Renames through `rename` to the first free name from `stamp` on.
template <typename Taken, typename Rename>
std::string RenameToFirstFree(Taken&& taken, Rename&& rename, const std::string& folder,
                              std::string_view site, std::string stamp, std::string_view suffix) {
  // The stamp moves on in the loop's header, so both the `continue` and a rename that lost its
  // name go to the next second.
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
  // The look needs a full path, while RenameFile is handed the bare new name, which is also what
  // is returned.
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
