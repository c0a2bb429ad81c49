/*
 * Turns the counts of a pass into text: a summary, a JSON status file, a single status line and
 * metrics in the Prometheus text format. The functions build strings and leave the writing to
 * their callers. PassMetrics holds the running totals: Restore reads them back from the values of
 * a status file, Add takes in a finished pass, and AddErrors corrects that pass afterwards.
 * Restore overwrites the counters, so it belongs before the first Add, and a pass shows in the
 * totals only once it has been added. A negative number of rows or groups means unknown and is
 * never written as a number.
 */
#include "service/pass_status.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/connection_string.h"
#include "platform/file_system.h"
#include "util/json_text.h"

namespace tollaven {
namespace {

// Pads but does not cut to two: 7 gives "07" and 123 stays "123".
std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02d", n);
  return text;
}

// Local time without a zone, which is ambiguous when clocks are set back; the status file
// therefore gets start_unix_ms as well.
std::string DateTimeText(const LocalDateTime& t) {
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The result goes into JSON without quotes, so unknown becomes the literal null and not a text.
std::string OrNull(int64_t value) { return value < 0 ? "null" : std::to_string(value); }

// Milliseconds as seconds with three decimals.
std::string Seconds(int64_t ms) {
  // The sign is kept apart because integer division loses it: -500 / 1000 is 0, yet the result
  // must read "-0.500". 1234 gives "1.234".
  const char* sign = ms < 0 ? "-" : "";
  const int64_t magnitude = ms < 0 ? -ms : ms;
  char text[40];
  std::snprintf(text, sizeof(text), "%s%lld.%03lld", sign, static_cast<long long>(magnitude / 1000),
                static_cast<long long>(magnitude % 1000));
  return text;
}

void Metric(std::string& out, const char* name, const char* type, const char* help,
            const std::string& value) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  // An unknown value leaves the HELP and TYPE lines without a sample, so a reader of the metrics
  // does not mistake it for zero.
  if (value.empty()) return;
  out += name;
  out += ' ';
  out += value;
  out += '\n';
}

// What the summaries add when text of the capture files was set aside: nothing otherwise.
std::string SetAsideText(const CaptureCounts& captured) {
  // Each part brings its own leading comma, because PassSummary appends the result to a list: 3
  // lines give ", 3 lines not matched by the record pattern set aside".
  std::string text;
  if (captured.unmatched_lines > 0) {
    text += ", " + Counted(captured.unmatched_lines, "line") +
            " not matched by the record pattern set aside";
  }
  if (captured.files_set_aside > 0) {
    text += ", " + Counted(captured.files_set_aside, "capture file") +
            " set aside whole (no record matched the record pattern)";
  }
  return text;
}

}  // namespace

// Only 1 is singular, so 0 gives "0 lines". The noun must form its plural with a plain "s".
std::string Counted(int64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string PassSummary(const PassReport& counts) {
  const CaptureCounts& captured = counts.captured;
  const ExportCounts& exported = counts.exported;
  std::string rows_left;
  // A known count is shown as it is. Otherwise the text says why there is none: the pass ended
  // before the export, or the counting itself failed with the reason in count_failure.
  if (counts.rows_counted >= 0) {
    rows_left = Counted(counts.rows_counted, "row") + " left staged";
  } else if (!counts.export_ran) {
    rows_left = "rows left staged not counted (the pass ended before the export)";
  } else {
    rows_left = "rows left staged not counted (" + counts.count_failure + ")";
  }
  // With retention on, the removed files are named even when there were none, "0 old files
  // removed"; with it off, that part is left out.
  return "Pass: " + Counted(captured.files_read, "capture file") + " read, " +
         Counted(captured.records_staged, "record") + " staged, " +
         Counted(exported.lines_exported, "line") + " exported, " +
         Counted(exported.files_written, "export file") + " written, " +
         Counted(exported.rows_deleted, "row") + " deleted, " + rows_left + ", " +
         Counted(exported.records_set_aside, "record") + " set aside" + SetAsideText(captured) +
         (counts.retention ? ", " + Counted(counts.old_files_removed, "old file") + " removed"
                           : std::string());
}

std::string StatusFileText(const PassRecord& p, const PassMetrics* totals) {
  std::string out = "{\n";
  // Writes the value as it stands, so the caller must pass valid JSON: texts go through JsonString
  // first, numbers do not need it. `last` leaves out the comma, which JSON forbids after the final
  // field.
  const auto field = [&out](const char* key, const std::string& value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  field("start", JsonString(DateTimeText(p.start)));
  field("start_unix_ms", std::to_string(p.start_unix_ms));
  field("duration_ms", std::to_string(p.duration_ms));
  field("capture_files_read", std::to_string(p.captured.files_read));
  field("records_staged", std::to_string(p.captured.records_staged));
  field("lines_exported", std::to_string(p.exported.lines_exported));
  field("export_files_written", std::to_string(p.exported.files_written));
  field("rows_deleted", std::to_string(p.exported.rows_deleted));
  field("rows_left_staged", OrNull(p.rows_left));
  field("groups_waiting", OrNull(p.groups_waiting));
  field("records_set_aside", std::to_string(p.exported.records_set_aside));
  field("capture_files_without_records", std::to_string(p.captured.files_without_records));
  field("capture_files_set_aside", std::to_string(p.captured.files_set_aside));
  field("unmatched_lines", std::to_string(p.captured.unmatched_lines));
  field("old_files_removed", std::to_string(p.old_files_removed));
  field("errors", std::to_string(p.errors));
  // Without totals the "total_" keys are missing altogether. AppendTotals ends each of its lines
  // with a comma, so another field has to follow it.
  if (totals != nullptr) totals->AppendTotals(out);
  field("first_error", JsonString(p.first_error), true);
  return out + "}\n";
}

std::string StatusLine(const PassRecord& p) {
  std::string line = "Last pass " + TwoDigits(p.start.hour) + ":" + TwoDigits(p.start.minute) +
                     ":" + TwoDigits(p.start.second) + ": " +
                     Counted(p.captured.files_read, "capture file") + ", " +
                     Counted(p.captured.records_staged, "record") + " staged, " +
                     Counted(p.exported.lines_exported, "line") + " exported, " +
                     std::to_string(p.exported.records_set_aside) + " set aside, ";
  if (p.captured.files_set_aside > 0) {
    line += std::to_string(p.captured.files_set_aside) + " capture files set aside whole, ";
  }
  // Leaves before the error text is looked at, so first_error matters only when errors were
  // counted.
  if (p.errors == 0) return line + "no error";
  line += std::to_string(p.errors) + (p.errors == 1 ? " error: " : " errors, the first: ");
  for (size_t i = 0; i < p.first_error.size(); ++i) {
    const char c = p.first_error[i];
    // Keeps the result on one line: "a\r\nb" becomes "a / b", and the extra ++i skips the "\n" of
    // the pair. A CR or LF standing alone becomes a blank.
    if (c == '\r' && i + 1 < p.first_error.size() && p.first_error[i + 1] == '\n') {
      line += " / ";
      ++i;
    } else {
      line += (c == '\r' || c == '\n') ? ' ' : c;
    }
  }
  return line;
}

std::string StatusFilePath(FileSystem& fs, const std::string& connection_string,
                           const std::string& executable_folder) {
  // Kept when either call in the try block throws, since the assignment then does not take place.
  std::string folder = executable_folder;
  try {
    folder = fs.ParentFolder(ParseConnectionString(connection_string, executable_folder).database);
  } catch (const std::exception&) {
    // A connection string the pass cannot use either: the status goes beside the executable.
  }
  return fs.BuildPath(folder, kStatusFileName);
}

// Looks up each counter under the same "total_" name that AppendTotals writes; both go through
// kCounters, so the names cannot drift apart. A counter whose key is missing keeps its value.
void PassMetrics::Restore(const std::map<std::string, std::string>& status) {
  for (const Counter& counter : kCounters) {
    const auto it = status.find(std::string("total_") + counter.name);
    if (it == status.end()) continue;
    const std::string& text = it->second;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be one number that is not negative: "12x", "-3", an empty text or a
    // number too large for 64 bits leaves the counter as it was.
    if (error == std::errc() && end == text.data() + text.size() && value >= 0) {
      this->*counter.member = value;
    }
  }
}

void PassMetrics::AppendTotals(std::string& out) const {
  for (const Counter& counter : kCounters) {
    out += "  \"total_";
    out += counter.name;
    out += "\": " + std::to_string(this->*counter.member) + ",\n";
  }
}

// Counters are added up, while the duration, the staged rows and the waiting groups are replaced,
// as they describe the last pass only.
void PassMetrics::Add(const PassRecord& p) {
  ++passes_;
  errors_ += p.errors;
  records_staged_ += p.captured.records_staged;
  lines_exported_ += p.exported.lines_exported;
  records_set_aside_ += p.exported.records_set_aside;
  export_files_ += p.exported.files_written;
  capture_files_read_ += p.captured.files_read;
  capture_files_without_records_ += p.captured.files_without_records;
  capture_files_set_aside_ += p.captured.files_set_aside;
  unmatched_lines_ += p.captured.unmatched_lines;
  last_pass_end_ms_ = p.start_unix_ms + p.duration_ms;
  // Saved before the next line can overwrite it, so that AddErrors can take back a success that
  // turns out not to be one.
  success_before_last_ms_ = last_success_end_ms_;
  if (p.errors == 0) last_success_end_ms_ = last_pass_end_ms_;
  last_duration_ms_ = p.duration_ms;
  rows_staged_ = p.rows_left;
  groups_waiting_ = p.groups_waiting;
}

// For errors found after the pass was added. If successes ended at 1000 and 2000, Add leaves 2000
// with 1000 in reserve, and AddErrors(1) goes back to 1000. A second call puts back the same time,
// and after a pass that already had errors the time does not change.
void PassMetrics::AddErrors(int64_t errors) {
  if (errors <= 0) return;
  errors_ += errors;
  last_success_end_ms_ = success_before_last_ms_;
}

std::string PassMetrics::Text() const {
  std::string out;
  const auto count = [](int64_t n) { return std::to_string(n); };
  // An empty text makes Metric leave out the sample. The plain counters go through `count` and are
  // written even at zero.
  const auto unless_unknown = [](int64_t n) { return n < 0 ? std::string() : std::to_string(n); };
  Metric(out, "tollaven_passes_total", "counter", "Passes run, over every run of the service.",
         count(passes_));
  Metric(out, "tollaven_pass_errors_total", "counter",
         "Errors reported by the passes over every run of the service.", count(errors_));
  Metric(out, "tollaven_records_staged_total", "counter",
         "Records staged from capture files over every run of the service.",
         count(records_staged_));
  Metric(out, "tollaven_lines_exported_total", "counter",
         "Lines written to named export files over every run of the service.",
         count(lines_exported_));
  Metric(out, "tollaven_records_set_aside_total", "counter",
         "Records deleted without a line and kept in reject files over every run of the service.",
         count(records_set_aside_));
  Metric(out, "tollaven_export_files_total", "counter",
         "Export files named over every run of the service.", count(export_files_));
  Metric(out, "tollaven_capture_files_read_total", "counter",
         "Capture files read over every run of the service.", count(capture_files_read_));
  Metric(out, "tollaven_capture_files_without_records_total", "counter",
         "Capture files read from which no record was staged over every run of the service.",
         count(capture_files_without_records_));
  Metric(out, "tollaven_capture_files_set_aside_total", "counter",
         "Capture files with text but no record, set aside whole, over every run of the service.",
         count(capture_files_set_aside_));
  Metric(out, "tollaven_unmatched_lines_total", "counter",
         "Lines of capture files not matched by the record pattern and set aside over every "
         "run of the service.",
         count(unmatched_lines_));
  // The times are held in milliseconds and written in seconds, as the names of these metrics
  // promise.
  Metric(out, "tollaven_last_pass_timestamp_seconds", "gauge",
         "When the last pass ended, in seconds since the epoch.", Seconds(last_pass_end_ms_));
  Metric(out, "tollaven_last_success_timestamp_seconds", "gauge",
         "When the last pass without an error ended, in seconds since the epoch; 0 before one.",
         Seconds(last_success_end_ms_));
  Metric(out, "tollaven_last_pass_duration_seconds", "gauge", "How long the last pass took.",
         Seconds(last_duration_ms_));
  Metric(out, "tollaven_rows_staged", "gauge", "Rows in the staging table after the last pass.",
         unless_unknown(rows_staged_));
  Metric(out, "tollaven_groups_waiting", "gauge",
         "Multi-part calls waiting for their last leg after the last pass.",
         unless_unknown(groups_waiting_));
  return out;
}

}  // namespace tollaven
