#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tollaven {

class FileSystem;
class Folder;
struct LocalDateTime;

// The names of the files the export writes, "<site>_<stamp><suffix>": the site id in decimal,
// "_", the stamp "yyyymmddhhnnss" (local time), and one of these suffixes. Nothing else forms or
// parses such a name.
inline constexpr std::string_view kExportTempSuffix = ".tmp";  // an export file being written
inline constexpr std::string_view kExportSuffix = ".dat";      // a finished one, the consumer's
inline constexpr std::string_view kRejectTempSuffix = ".rej.tmp";
inline constexpr std::string_view kRejectSuffix = ".rej";

// The parts of such a name.
struct StampedName {
  std::string site;    // as it stands in the name: an optional "-" and digits
  std::string stamp;   // 14 digits
  std::string suffix;  // what follows the stamp, dot included
};

// "yyyymmddhhnnss" of a local date and time.
std::string FormatStamp(const LocalDateTime& t);

// The stamp of the second after `stamp`, carried into the minute, the hour, the day, the month
// and the year as a clock carries it (29 February in leap years). `stamp` is 14 digits.
std::string NextStamp(std::string_view stamp);

// "<site>_<stamp><suffix>".
std::string StampedFileName(std::string_view site, std::string_view stamp, std::string_view suffix);

// The parts of a name of that form with exactly the suffix given; none for any other name.
std::optional<StampedName> ParseStampedName(std::string_view name, std::string_view suffix);

// The first stamp from `stamp` on (that one, or a later second) at which none of the names
// "<site>_<stamp><suffix>" for the suffixes given is taken in the folder, so that a file made
// under it and named later takes no name already there. Throws the file system's error, or an
// Error when no such stamp is found within a day of seconds.
std::string FreeStamp(FileSystem& fs, const std::string& folder, std::string_view site,
                      std::string stamp, std::initializer_list<std::string_view> suffixes);

// Renames the file at `path` within its folder to "<site>_<stamp><suffix>" or, when that is
// taken (a file planted there, another pass of the same second, a clock set back), to the same
// name at the first later second that is free, never replacing a file. Returns the name given.
// Throws the rename's error when it fails for another reason, or an Error when no free name is
// found within a day of seconds.
std::string RenameToFreeName(FileSystem& fs, const std::string& path, std::string_view site,
                             std::string stamp, std::string_view suffix);

// The same two for a folder held open, whose entries are reached through it: `name` is the
// entry's name in the folder.
std::string FreeStamp(Folder& folder, std::string_view site, std::string stamp,
                      std::initializer_list<std::string_view> suffixes);
std::string RenameToFreeName(Folder& folder, const std::string& name, std::string_view site,
                             std::string stamp, std::string_view suffix);

}  // namespace tollaven
