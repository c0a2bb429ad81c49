#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tollaven {

class FileSystem;
class Folder;
struct LocalDateTime;

// The names of the files that the capture program and the service hand each other in the data
// folder, and of the files the service writes for billing and sets aside: their grammar is
// spelled here and nowhere else, so that the two programs cannot drift apart. Every name
// begins "<site>_<stamp>": the site id in decimal, "_", and the stamp "yyyymmddhhnnss".
//
//   <site>_<stamp>[_nnn].med          a capture file, published by the capture program
//   <site>_<stamp>[_nnn].med.part     a capture file being written
//   <name>.staging                    a capture file claimed by a pass while it is staged
//   <site>_<stamp>.tmp                an export file being written
//   <site>_<stamp>.dat                an export file, the consumer's
//   <site>_<stamp>.rej.tmp            a reject file being written
//   <site>_<stamp>.rej                a reject file: records the export set aside
//   <name>.rej.tmp, <name>.rej        the unmatched text of a capture file, set aside
//   <name>.<n>                        a file set aside whose name was taken (CopyName)
//   <site>_refeed_<stamp>.med         a reject file fed back (and .refeed.tmp while written)
//   <reject file>.refed               a reject file once fed back

// ---- Stamps

// The digits of a stamp.
inline constexpr size_t kStampDigits = 14;

// "yyyymmddhhnnss" of a date and time.
std::string FormatStamp(const LocalDateTime& t);

// Whether `text` is a stamp: 14 digits naming a real date and time (29 February in leap years).
bool IsStamp(std::string_view text);

// The stamp of the second after `stamp`, carried into the minute, the hour, the day, the month
// and the year as a clock carries it (29 February in leap years). `stamp` is 14 digits.
std::string NextStamp(std::string_view stamp);

// The 14 digits after the first "_" of a name ("<site>_<stamp>..."); none when the name has no
// "_" or no 14 digits follow it.
std::optional<std::string_view> StampOf(std::string_view name);

// ---- Capture files

inline constexpr std::string_view kCaptureSuffix = ".med";
// Added to a capture file's name while the capture program writes it.
inline constexpr std::string_view kPartSuffix = ".part";
// Added to a capture file's name when a pass claims it: no longer a capture file's name, so that
// neither the capture program nor a pass takes it for a new one.
inline constexpr std::string_view kClaimSuffix = ".staging";

// The pattern (MatchesPattern's) that the name of a capture file a pass takes must pass.
inline constexpr const char* kCaptureFilePattern = "#*_?*med";

// The last counter of one stamp's capture file names ("_999").
inline constexpr int kLastCaptureCounter = 999;

// The stem of a capture file's name: "<site>_<stamp>", and "_<nnn>" after it for a counter from
// 1 to kLastCaptureCounter.
std::string CaptureStem(int32_t site, std::string_view stamp, int counter);

// "<stem>.med" for 0, or "<stem>_<nnn>.med" for a counter `n` from 1 to kLastCaptureCounter:
// the name of a capture file of that stem, and the ones it takes when that is taken.
std::string CaptureFileName(std::string_view stem, int n);

// Whether a pass takes a file of this name as a capture file (kCaptureFilePattern).
bool IsCaptureFileName(std::string_view name);

// "<name>.part": the name under which a capture file is written.
std::string PartName(std::string_view capture_name);

// The stem of a capture file being written ("<site>_....med.part", the site's first character
// a digit); none for any other name.
std::optional<std::string_view> PartStem(std::string_view name);

// "<name>.staging": the name of a claimed capture file.
std::string ClaimedName(std::string_view capture_name);

// The capture file's name of a claimed one; none when `name` is no claimed capture file's.
std::optional<std::string_view> UnclaimedName(std::string_view name);

// The site id of a capture file: the part of its name before the first "_", digits only (leading
// zeros allowed), at most 2147483647. None for any other part, such as "1x", "1.5", "1 ",
// "0x1F" or "99999999999": such a name cannot be a capture file's.
std::optional<int32_t> SiteIdOf(std::string_view file_name);

// ---- Export and reject files

// What the name of a file still being written ends with; it is named once it is complete.
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kExportTempSuffix = ".tmp";  // an export file being written
inline constexpr std::string_view kExportSuffix = ".dat";      // a finished one, the consumer's
inline constexpr std::string_view kRejectTempSuffix = ".rej.tmp";
inline constexpr std::string_view kRejectSuffix = ".rej";

// The pattern (MatchesPattern's) of the export's reject files, "<site>_<stamp>.rej".
inline constexpr const char* kRejectFilePattern = "#*_?*.rej";

// Whether a name is one of a file still being written (it ends with kTempSuffix).
bool IsTempName(std::string_view name);

// The name a file written under `temp_name` gets once it is complete: without kTempSuffix.
std::string WithoutTempSuffix(std::string_view temp_name);

// "<name>.rej.tmp": where the unmatched text of the capture file `name` is written until its
// records are committed; it is named CopyName(name, n, kRejectSuffix) after.
std::string UnmatchedTextTempName(std::string_view capture_name);

// The parts of a name "<site>_<stamp><suffix>".
struct StampedName {
  std::string site;    // as it stands in the name: an optional "-" and digits
  std::string stamp;   // 14 digits
  std::string suffix;  // what follows the stamp, dot included
};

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

// ---- Files set aside under a name that was taken

// The copies of one name tried before a folder is searched no further.
inline constexpr int kMostCopies = 1000;

// The free-name rule of the files set aside: `name` and `suffix` for a copy number below 2,
// otherwise "<name>.<n><suffix>" ("1_a.med.2", "1_a.med.2.rej").
std::string CopyName(std::string_view name, int n, std::string_view suffix = {});

// The first of CopyName(name, n, suffix) for n from 1 to kMostCopies that `taken` (a callable
// from the name to whether an entry has it) says is free; none when all are taken.
template <typename Taken>
std::optional<std::string> FreeCopyName(Taken&& taken, std::string_view name,
                                        std::string_view suffix = {}) {
  for (int n = 1; n <= kMostCopies; ++n) {
    std::string copy = CopyName(name, n, suffix);
    if (!taken(copy)) return copy;
  }
  return std::nullopt;
}

// The name without a trailing "." and digits (CopyName's number), or the name itself when it
// has none.
std::string_view WithoutCopyNumber(std::string_view name);

// ---- Reject files fed back

// "<site>_refeed_<stamp>.med": the capture file's name of a reject file fed back.
std::string RefeedName(std::string_view site, std::string_view stamp);

// "<name>.refeed.tmp": the name under which that capture file is written; no capture file's.
std::string RefeedTempName(std::string_view refeed_name);

// "<name>.refed": the name of a reject file once it is fed back, so that it is not fed twice.
std::string RefedName(std::string_view reject_file);

}  // namespace tollaven
