#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/report.h"

namespace tollaven {

class Clock;
class DatabaseConnection;
class FileSystem;
class GuidGenerator;
class Ledger;
class Random;

// Told what the export makes of each staged record, for a check that shows a pass's outcome
// record by record; an export without one does nothing more. It traps nothing: what it throws
// fails the site, as a failure of the site's file does.
class ExportObserver {
 public:
  virtual ~ExportObserver() = default;
  // The record of `rowid` gave `line` (without its line end), written into its site's file.
  virtual void LineWritten(int32_t rowid, std::string_view line) = 0;
  // The record of `rowid` was set aside with `reason`, its trace written (see SiteRejects).
  virtual void SetAside(int32_t rowid, std::string_view reason) = 0;
};

struct ExportSettings {
  // Where the export files are written: the data folder, ending with a separator.
  std::string data_folder;
  // "dd/mm" when the records' dates put the day first.
  std::string date_format;
  // Where the reject files go, ending with a separator; empty when records set aside are only
  // counted and reported.
  std::string reject_folder;
  // How long a call may wait, staged, for the rest of its records: a multi-part call still
  // open, or an "A" record still without its call, whose first row was staged this many hours
  // ago or more is set aside with kWaitedTooLong. 0: they wait for good.
  int64_t wait_hours = 0;
  // Files in the reject folder older than this many days are removed; 0 keeps them.
  int32_t reject_days = 0;
  // Not a setting: who learns what became of each record; none for a pass of the service.
  ExportObserver* observer = nullptr;
};

// The reason given for the rows of a call that did not complete within WaitHours.
inline constexpr const char* kWaitedTooLong = "its call did not complete within WaitHours";

// What the export half of a pass did, for the summary of a debug run.
struct ExportCounts {
  int64_t lines_exported = 0;
  int64_t files_written = 0;
  int64_t rows_deleted = 0;
  // Rows deleted without a line: set aside into the sites' reject files.
  int64_t records_set_aside = 0;
};

// What the export half of a pass did: its counts, the errors it trapped (each written as event
// 109 where it was trapped; the subject a site's "site 7" or a file's name), and what it
// settled of what an earlier pass left, one line each ("7_20130213090000.tmp named
// 7_20130213090000.dat (its rows were deleted)").
struct ExportReport {
  ExportCounts counts;
  TrapReport errors;
  std::vector<std::string> settled;
};

// The export half of a pass: reads the staged rows site by site and trunk by trunk through the
// open connection, groups the records of each call and hands every group to the record parser,
// which writes the site's export file in the data folder. A site's file is written under its
// ".tmp" name and made durable; one transaction then deletes the site's finished rows and
// enters the file in `ledger` (the pass's, on this connection), and only once that commit is
// durable is the file named ".dat" (or deleted before the commit when it stayed empty) and its
// entry removed. The export files an earlier pass left are settled before, once a pass, by
// FinishExportFiles.
//
// The rows deleted without a line (the records a hand-over stopped or failed at, and the
// legs without an open call) go to the site's reject file first, which is durable before that
// commit and named after it (SiteRejects; a pass first settles what an earlier one left), and
// are reported with event 111.
//
// `report` gains what the export did. Traps its own errors: one is reported as
// "ProcessRecords" (through report.errors, as are the parser's) and ends the export at once. The
// failing site's file keeps its ".tmp" name and its rows stay staged, as do those of the sites
// not reached; sites finished before keep their ".dat" files and have their rows deleted. A
// failure after a site's commit leaves its ledger entry, and the next pass names the file.
void ProcessRecords(DatabaseConnection& cnDatabase, Ledger& ledger, const ExportSettings& settings,
                    FileSystem& file_system, const Clock& clock, GuidGenerator& guid,
                    Random& random, ExportReport& report);

// Settles the ".tmp" export files that an earlier pass left in the data folder, for the start
// of a pass, before anything is staged or written, so that they are settled also when the
// ingestion half fails: a file whose name `ledger` holds was committed (its rows are deleted)
// and gets its ".dat" name, the next free one when its own is taken; any other belongs to a
// site whose rows are still staged, to be exported again, and is removed. `report` gains the
// files named (counts.files_written) and what was settled. Traps its errors: one is reported
// as "ProcessRecords" through report.errors, and the files not yet settled keep their state for
// the next pass.
void FinishExportFiles(Ledger& ledger, const ExportSettings& settings, FileSystem& file_system,
                       ExportReport& report);

// The delete statements for finished rows, given in any order, in the order they are sent: each
// run of at least kDeleteRun consecutive rowids in one range statement ("DELETE FROM cdr WHERE
// rowid BETWEEN <first> AND <last>"), in ascending order, then the other rowids in ascending
// lists of up to 1000 ("DELETE FROM cdr WHERE rowid IN (<rowid>,...)"). A rowid given twice is
// deleted once. Together they delete exactly the rows of the rowids given. Empty for an empty
// list.
std::vector<std::string> DeleteStatements(const std::vector<int32_t>& rowids);

// The shortest run of consecutive rowids that DeleteStatements deletes with a range statement.
inline constexpr size_t kDeleteRun = 16;

}  // namespace tollaven
