#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "export/process_records.h"
#include "ingest/capture_pass.h"
#include "ingest/pass.h"
#include "platform/clock.h"

namespace tollaven {

class FileSystem;

// The status file beside the staging database.
inline constexpr const char* kStatusFileName = "tollaven.status";

// What one pass did: the counts of the debug summary, the records set aside and its errors.
struct PassRecord {
  LocalDateTime start;
  int64_t start_unix_ms = 0;
  int64_t duration_ms = 0;
  CaptureCounts captured;
  ExportCounts exported;
  // What the staging table holds after the pass; -1 when it could not be read.
  int64_t rows_left = -1;
  int64_t groups_waiting = -1;
  // Error entries (event 109) written during the pass, and the text of the first.
  int64_t errors = 0;
  std::string first_error;
};

// The line a debug run prints after its pass: "Pass: 3 capture files read, 14 records staged,
// 13 lines exported, 2 export files written, 14 rows deleted, 0 rows left staged, 0 records set
// aside", followed, when text of the capture files was set aside, by ", 4 lines not matched by
// the record pattern set aside" and ", 1 capture files set aside whole (no record matched the
// record pattern)". Where the rows left could not be counted it says why instead of their number:
// "rows left staged not counted (the pass ended before the export)", or the count's failure in the
// parentheses.
std::string PassSummary(const PassCounts& counts);

// The status file's text: one JSON object, one key a line (LF), texts as JSON strings of their
// bytes. Keys: "start" ("yyyy-mm-dd hh:nn:ss", local), "start_unix_ms", "duration_ms",
// "capture_files_read", "records_staged", "lines_exported", "export_files_written",
// "rows_deleted", "rows_left_staged", "groups_waiting" (null when unknown),
// "records_set_aside", "capture_files_without_records", "capture_files_set_aside",
// "unmatched_lines", "errors", "first_error".
std::string StatusFileText(const PassRecord& pass);

// The one-line summary for the service manager: "Last pass 10:21:00: 3 capture files, 14
// records staged, 13 lines exported, 0 set aside, no error" (or "2 errors, the first: ...",
// the error's lines joined by " / ").
std::string StatusLine(const PassRecord& pass);

// Where the status file lies: beside the database that the connection string names, or in the
// executable's folder when the string names none that can be read.
std::string StatusFilePath(FileSystem& fs, const std::string& connection_string,
                           const std::string& executable_folder);

// The counters of the passes since the process started and the gauges of the last pass, in
// the text format of the node_exporter textfile collector.
class PassMetrics {
 public:
  void Add(const PassRecord& pass);
  // HELP and TYPE lines and one sample a metric, LF line ends. The staging gauges are left
  // out while the table could not be read; the last success is 0 before the first one.
  std::string Text() const;

 private:
  int64_t passes_ = 0;
  int64_t errors_ = 0;
  int64_t records_staged_ = 0;
  int64_t lines_exported_ = 0;
  int64_t records_set_aside_ = 0;
  int64_t export_files_ = 0;
  int64_t capture_files_read_ = 0;
  int64_t capture_files_without_records_ = 0;
  int64_t capture_files_set_aside_ = 0;
  int64_t unmatched_lines_ = 0;
  int64_t last_pass_end_ms_ = 0;
  int64_t last_success_end_ms_ = 0;
  int64_t last_duration_ms_ = 0;
  int64_t rows_staged_ = -1;
  int64_t groups_waiting_ = -1;
};

}  // namespace tollaven
