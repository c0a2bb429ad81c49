#pragma once

#include <cstdint>
#include <climits>
#include <functional>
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
  std::string connection_string;
  // The largest capture file a pass reads; a larger one is refused, unread.
  int64_t max_file_size = INT64_MAX;
};

// The largest capture file a pass reads on a machine with `physical_memory` bytes: an eighth
// of it, since a file's text is held about three times over while it is cleaned and matched,
// beside the rest of the process. With the memory unknown, 256 MiB.
int64_t MaxCaptureFileSize(int64_t physical_memory);

// What the ingestion half of a pass did, for the summary of a debug run.
struct CaptureCounts {
  int64_t files_read = 0;      // capture files taken from the data folder
  int64_t records_staged = 0;  // records committed to the staging table
};

// One record line as it is stored: without CR and LF, and without blanks at either end. Returns
// a view of `value` when nothing but the ends goes, otherwise of `scratch`.
std::string_view MakeItSafe(std::string_view value, std::string& scratch);
std::string MakeItSafe(std::string_view value);

// The trunk of a record: the six digits after the A or T of the first layout pattern the whole
// record passes, or empty when it passes none.
std::string_view TrunkOf(std::string_view record);

// The site id of a capture file: the part of its name before the first "_", as a number.
// Throws the conversion error when that is not a number.
int32_t SiteIdOf(const std::string& file_name);

// The record's first three lines, split at CR LF; missing lines are empty, further ones dropped.
struct RecordLines {
  std::string_view line[3];
};
RecordLines SplitRecord(std::string_view record);

// One ingestion pass: opens the connection, calls `finish_exports` (the export files that an
// earlier pass left to be named), stages the records of every capture file of the
// data folder (files claimed by an earlier pass cut short first, then the others in ascending
// byte order of the names), one transaction per file, disposes of each file once its records
// are committed, then calls `process_records` with the connection still open, and closes the
// connection. Each file is claimed (renamed to its name with ".staging") before it is read,
// and its transaction enters it in the ledger, so that a pass cut short at any point is
// finished by the next one with every record staged exactly once. The regular-expression
// engine's switches are set by the caller (global, ignore case, multi-line).
//
// Traps its errors: one is reported as "tmrServiceProcess_Timer"; the open transaction is
// rolled back, the rest of the pass (later files and `process_records`) is skipped, and the
// connection is closed. A file that failed stays in the data folder for the next pass. An
// entry named like a capture file that is not a regular file, or a file larger than
// `max_file_size`, is reported the same way and left where it is, and the pass goes on.
void RunCapturePass(const CaptureSettings& settings, FileSystem& file_system, RegExp& regexp,
                    DatabaseConnection& database, const std::function<void()>& process_records,
                    CaptureCounts* counts = nullptr,
                    const std::function<void()>& finish_exports = nullptr);

}  // namespace tollaven
