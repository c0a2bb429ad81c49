#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

namespace tollaven {

class DatabaseConnection;
class FileSystem;
class RegExp;

// The name a capture file must pass, in the pattern test.
inline constexpr const char* kCaptureFilePattern = "#*_?*med";

struct CaptureSettings {
  // The folder of the capture files, ending with a separator.
  std::string data_folder;
  // The regular expression of one whole record; its lines are joined with CR LF.
  std::string record_pattern;
  // Processed files are moved into the backup folder (true) or deleted.
  bool backup_enabled = false;
  // Ends with a separator when backup is enabled.
  std::string backup_folder;
  // The staging database's, opened once for the whole pass.
  std::string connection_string;
  // The largest capture file a pass reads; a larger one is refused, unread.
  int64_t max_file_size = INT64_MAX;
};

// The largest capture file a pass reads on a machine with `physical_memory` bytes: an eighth
// of it. A file's text is held once, cleaned in place, with the list of its records beside it
// (16 bytes a record, about a sixth of the text, a third while the list grows), and the rest of
// the process and of the machine needs the rest. With the memory unknown, 256 MiB.
int64_t MaxCaptureFileSize(int64_t physical_memory);

// What the ingestion half of a pass did, for the summary of a debug run.
struct CaptureCounts {
  int64_t files_read = 0;      // capture files taken from the data folder
  int64_t records_staged = 0;  // records committed to the staging table
};

// One record line as it is stored: without CR and LF, and without blanks at either end. Returns
// a view of `value` when nothing but the ends goes, otherwise of `scratch`.
std::string_view MakeItSafe(std::string_view value, std::string& scratch);

// The trunk of a record: the six digits after the A or T of the first layout pattern the whole
// record passes, or empty when it passes none.
std::string_view TrunkOf(std::string_view record);

// Cleans the text of a capture file in place, as the pass reads it: every NUL byte goes, then
// every blank line (at the start of a line, any number of spaces and a CR LF). A line starts at
// the start of the text and after a LF, or after a CR that no LF follows; a line that a removed
// one followed starts where that one started. Needs no memory beyond the text.
void RemoveNulsAndBlankLines(std::string& text);

// The site id of a capture file: the part of its name before the first "_", as a number.
// Throws the conversion error when that is not a number.
int32_t SiteIdOf(const std::string& file_name);

// The record's first three lines, split at CR LF; missing lines are empty, further ones dropped.
struct RecordLines {
  std::string_view line[3];
};
RecordLines SplitRecord(std::string_view record);

// The ingestion half of a pass, on the open connection `database`: stages the records of every
// capture file of the data folder (files claimed by an earlier pass cut short first, then the
// others in ascending byte order of the names), one transaction per file, and disposes of each
// file once its records are committed. Each file is claimed (renamed to its name with
// ".staging") before it is read, and its transaction enters it in the ledger, so that a pass cut
// short at any point is finished by the next one with every record staged exactly once. The
// regular-expression engine's switches are set by the caller (global, ignore case, multi-line).
// `counts` gains what was staged, also before an error.
//
// Throws the error that ends the ingestion, once the open transaction is rolled back: the later
// files are left for the next pass, and a file that failed stays in the data folder. An entry
// named like a capture file that is not a regular file (also one swapped for a link or a FIFO
// since the listing), a file larger than `max_file_size`, and a claimed file whose content
// changed since its commit are reported through ErrorHandler under `procedure` and left where
// they are, and the ingestion goes on. Its statements are gone when
// it returns or throws, so the connection can be closed then.
void StageCaptureFiles(const CaptureSettings& settings, FileSystem& file_system, RegExp& regexp,
                       DatabaseConnection& database, const char* procedure, CaptureCounts& counts);

}  // namespace tollaven
