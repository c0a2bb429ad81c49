#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/regexp.h"
#include "util/report.h"

namespace tollaven {

class DatabaseConnection;
class FileSystem;
class Ledger;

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
  // Where the text that the record pattern does not match is kept, and a capture file that no
  // pass can take whole, ending with a separator; empty when no reject file is kept (such a
  // capture file is then set aside in the data folder under a name that is no capture file's).
  std::string reject_folder;
  // When the pass began, in milliseconds since the epoch: the time its rows are staged at.
  int64_t pass_start_unix_ms = 0;
  // Capture files in the backup folder older than this many days are removed; 0 keeps them.
  int32_t backup_days = 0;
};

// Whether a capture file's text ends inside a line: its last character that is not NUL or
// blank fill (a form feed among them) is not a line end. A capture whose source was lost, or
// fell quiet, in the middle of a record ends so.
bool EndsInsideALine(std::string_view text);
// For a text that ends inside a line, with `matches` its records: whether that line is the last
// record's own or one that continues it (one beginning with a blank or "&"), rather than a line
// of its own after it. That record is cut short: it is kept with the unmatched text, never
// staged.
bool EndsInsideLastRecord(std::string_view text, const std::vector<RegExpMatch>& matches);

// The largest capture file a pass reads on a machine with `physical_memory` bytes, in a process
// that may use at most `memory_limit` bytes (0: no limit): an eighth of the lesser. A file's
// text is held once, cleaned in place, with the list of its records beside it (16 bytes a
// record, about a sixth of the text, a third while the list grows), and the rest of the process
// and of the machine needs the rest. With neither known, 256 MiB.
int64_t MaxCaptureFileSize(int64_t physical_memory, int64_t memory_limit);

// What the ingestion half of a pass did, for the summary of a debug run.
struct CaptureCounts {
  int64_t files_read = 0;      // capture files taken from the data folder
  int64_t records_staged = 0;  // records committed to the staging table
  // Capture files read from which no record was staged (empty and blank ones included).
  int64_t files_without_records = 0;
  // Capture files with text but no record, set aside whole.
  int64_t files_set_aside = 0;
  // Lines of text between the records that the record pattern did not match, set aside.
  int64_t unmatched_lines = 0;
};

// What the ingestion half of a pass did: its counts, the errors it trapped (each written as
// event 109 where it was trapped, the capture file's path its subject), and what became of the
// files that a pass cut short left claimed, one line each ("5_a.med.staging: 2 records staged,
// then the file deleted").
struct CaptureReport {
  CaptureCounts counts;
  TrapReport errors;
  std::vector<std::string> settled;
};

// The text of a capture file, as the pass cleaned it, that no record of `matches` covers: every
// piece before, between and after the matches that holds more than blanks and line ends, each
// as it stands in the text (a record's own line end left out) and ending with a line end (CR
// LF added where it has none), appended to `out`. Returns the number of lines appended.
int64_t AppendUnmatchedText(std::string_view text, const std::vector<RegExpMatch>& matches,
                            std::string& out);

// The header line (without its line end) of the unmatched text of a capture file in a reject
// file: "; <file>: <n> lines not matched by the record pattern".
std::string UnmatchedTextHeader(const std::string& file_name, int64_t lines);

// Whether a line (without its line end) heads a piece of a reject file: a record set aside
// ("; row <rowid> trunk ...") or unmatched text (UnmatchedTextHeader's form).
bool IsRejectHeader(std::string_view line);

// Whether a text is a reject file's: its first line is a header (IsRejectHeader). A capture
// file with such a text, as "--refeed" places one in the data folder, is staged as a reject
// file is read back: each record set aside becomes one row of its lines as they stand (the
// lines it was staged with; the pattern is not needed), and each piece of unmatched text goes
// through the record pattern as the text of a capture file does.
bool IsRejectFileText(std::string_view text);

// Places the reject file at `path` in the data folder as a capture file, for a pass to stage
// (see IsRejectFileText): under "<site>_refeed_<stamp>.med" (the site from the reject file's
// name, the stamp from `stamp`, taken forward to a free one), and renames the reject file to
// "<name>.refed", so that it is not fed back twice. The steps, each made durable before the
// next: the copy is written under a temporary name that is no capture file's; the reject file
// is renamed; the copy gets its capture file's name. A crash in between leaves the records in
// the reject file or in the copy, never in neither (a copy left under its temporary name is
// found by its ".refeed.tmp"). Returns the path of the capture file.
//
// Throws an Error, before anything changed, when the file cannot be read, is not a reject
// file, or its name gives no site; and when a step fails.
std::string RefeedRejectFile(FileSystem& fs, const std::string& path,
                             const std::string& data_folder, const std::string& stamp);

// The records of a reject file's text, for staging: each record's lines joined with CR LF
// into `records` (offsets and lengths in `matches`), the records the pattern finds in its
// unmatched text among them in their order; the unmatched text's lines that the pattern does
// not match appended to `unmatched` (as AppendUnmatchedText appends). Returns the number of
// those lines. `regexp` has the record pattern set.
int64_t ReadRejectFileText(std::string_view text, RegExp& regexp, std::string& records,
                           std::vector<RegExpMatch>& matches, std::string& unmatched);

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
// The same, calling `before_change` once before the first byte of the text changes, and never
// for a text that stays as it is.
void RemoveNulsAndBlankLines(std::string& text, const std::function<void()>& before_change);

// The record's first three lines, split at CR LF; missing lines are empty, further ones dropped.
struct RecordLines {
  std::string_view line[3];
};
RecordLines SplitRecord(std::string_view record);

// A record's lines as they are stored, and whether the record is all ASCII.
struct SafeRecord {
  std::string_view line[3];
  // Every byte of the record up to its third line's end (its prefix and lines among them)
  // below 128.
  bool ascii = true;
};
// The record's first three lines as SplitRecord splits them, each made safe as MakeItSafe makes
// it, in one look at the record's bytes, eight at a time: each line is a view of `record`, or
// of its own `scratch` when it loses a CR or LF of its own.
SafeRecord SafeRecordLines(std::string_view record, std::string (&scratch)[3]);

// The ingestion half of a pass, on the open connection `database` and its `ledger`: stages the
// records of every capture file of the data folder (files claimed by an earlier pass cut short
// first, then the others in ascending byte order of the names), one transaction per file, and
// disposes of each file once its records are committed. Each file is claimed (renamed to its name
// with
// ".staging") before it is read, and its transaction enters it in the ledger, so that a pass cut
// short at any point is finished by the next one with every record staged exactly once. The
// regular-expression engine's switches are set by the caller (global, ignore case, multi-line).
// `report` gains what was staged and what each file's trap reported, also before an error.
//
// Each file is a unit of its own, and what keeps one from being staged keeps back no other: a
// file that cannot be claimed, read or staged (held or locked by another process, no
// permission, larger than `max_file_size`, not a regular file, also one swapped for a link or a
// FIFO since the listing, too large for the memory) is reported under `procedure` (through
// report.errors), naming it and the reason, and left where it is for the next pass; a file that no
// pass can ever take (a name whose site part is not a site id, a name too long to be claimed, a
// record longer than the database takes) is set aside whole, as below, with event 111 that
// says why (or, where it cannot go, left and reported); a file gone since the listing is passed
// over without a word. A file that grew after it was read is never deleted: set aside whole
// (event 111, naming the bytes not staged) when its records were staged, put back to be read
// whole when it had none.
//
// Nothing of a file's text is lost: the text between its records that the pattern does not
// match goes into a reject file "<file>.rej" of the reject folder (a free name when taken),
// durable before the records' commit under "<file>.rej.tmp" and named after it, with event
// 111; a file with text but no record at all is not disposed of but set aside whole, with
// event 111. A file set aside whole is moved into the reject folder under its own name (a free
// name when taken), or without a reject folder of its own renamed to "<file>.rej" in the data
// folder.
//
// Returns the failure that ended the ingestion, a failure of the database or of the record
// pattern, reported under `procedure` too, once the open transaction is rolled back: the later
// files are left for the next pass, and the pass skips its export. Ok when every file was
// taken (each file's own failure is in report.errors only). Its statements are gone when it
// returns, so the connection can be closed then.
Status StageCaptureFiles(const CaptureSettings& settings, FileSystem& file_system, RegExp& regexp,
                         DatabaseConnection& database, Ledger& ledger, const char* procedure,
                         CaptureReport& report);

}  // namespace tollaven
