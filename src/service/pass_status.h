#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "export/process_records.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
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
  // Files of the backup and reject folders removed for their age.
  int64_t old_files_removed = 0;
  // Error entries (event 109) written during the pass, and the text of the first.
  int64_t errors = 0;
  std::string first_error;
};

// "1 capture file", "0 capture files", "2 capture files": the count and the noun, which takes
// an "s" unless the count is 1.
std::string Counted(int64_t n, const std::string& noun);

// The line a debug run prints after its pass: "Pass: 3 capture files read, 14 records staged,
// 13 lines exported, 2 export files written, 14 rows deleted, 0 rows left staged, 0 records set
// aside", followed, when text of the capture files was set aside, by ", 4 lines not matched by
// the record pattern set aside" and ", 1 capture files set aside whole (no record matched the
// record pattern)". Where the rows left could not be counted it says why instead of their number:
// "rows left staged not counted (the pass ended before the export)", or the count's failure in the
// parentheses. With a retention, ", 2 old files removed" follows.
std::string PassSummary(const PassReport& counts);

// The status file's text: one JSON object, one key a line (LF), texts as JSON strings of their
// bytes. Keys: "start" ("yyyy-mm-dd hh:nn:ss", local), "start_unix_ms", "duration_ms",
// "capture_files_read", "records_staged", "lines_exported", "export_files_written",
// "rows_deleted", "rows_left_staged", "groups_waiting" (null when unknown),
// "records_set_aside", "capture_files_without_records", "capture_files_set_aside",
// "unmatched_lines", "old_files_removed", "errors", "first_error".
// With `totals`, the counters over every run follow as "total_" keys (see PassMetrics).
class PassMetrics;
std::string StatusFileText(const PassRecord& pass, const PassMetrics* totals = nullptr);

// The one-line summary for the service manager: "Last pass 10:21:00: 3 capture files, 14
// records staged, 13 lines exported, 0 set aside, no error" (or "2 errors, the first: ...",
// the error's lines joined by " / ").
std::string StatusLine(const PassRecord& pass);

// Where the status file lies: beside the database that the connection string names, or in the
// executable's folder when the string names none that can be read.
std::string StatusFilePath(FileSystem& fs, const std::string& connection_string,
                           const std::string& executable_folder);

// The counters of the passes over every run of the service and the gauges of the last pass, in
// the text format of the node_exporter textfile collector. The counters are kept across
// processes in the status file: Restore takes them from the file the last pass wrote (its
// "total_" keys), so that they never go back but when that file is lost.
class PassMetrics {
 public:
  // Takes the counters from the values of a status file; a key that is missing or not a
  // number leaves its counter as it is. Call it before the first Add.
  void Restore(const std::map<std::string, std::string>& status);
  void Add(const PassRecord& pass);
  // Appends the counters as "total_<name>" members of the status file's object ("  \"total_
  // passes\": 3,\n" and so on, each line ending with a comma).
  void AppendTotals(std::string& out) const;
  // Errors of the last pass reported after Add (its metrics or status file not written): they
  // count, and the pass is no success.
  void AddErrors(int64_t errors);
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
  int64_t success_before_last_ms_ = 0;
  int64_t last_duration_ms_ = 0;
  int64_t rows_staged_ = -1;
  int64_t groups_waiting_ = -1;

  // The counters by their names in the status file (after "total_").
  struct Counter {
    const char* name;
    int64_t PassMetrics::*member;
  };
  static constexpr Counter kCounters[] = {
      {"passes", &PassMetrics::passes_},
      {"pass_errors", &PassMetrics::errors_},
      {"records_staged", &PassMetrics::records_staged_},
      {"lines_exported", &PassMetrics::lines_exported_},
      {"records_set_aside", &PassMetrics::records_set_aside_},
      {"export_files", &PassMetrics::export_files_},
      {"capture_files_read", &PassMetrics::capture_files_read_},
      {"capture_files_without_records", &PassMetrics::capture_files_without_records_},
      {"capture_files_set_aside", &PassMetrics::capture_files_set_aside_},
      {"unmatched_lines", &PassMetrics::unmatched_lines_},
  };
};

}  // namespace tollaven
