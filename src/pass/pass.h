#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/process_records.h"
#include "ingest/capture_pass.h"
#include "util/report.h"

namespace tollaven {

class DatabaseConnection;
class RegExp;
struct Env;

// The halves of a pass, in the order they run.
enum class PassPhase {
  kIngestion,  // from the open of the connection to the last capture file disposed of
  kExport,     // the export and the reading of the staging state after it
};

// Told where a pass crosses from one phase into the next, for a benchmark that times the
// phases; a pass without one does nothing more. It traps nothing: an error it throws is the
// pass's error.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // `phase` is done; the connection is still open (and no transaction with it).
  virtual void PhaseEnded(PassPhase phase, DatabaseConnection& database) = 0;
};

// What one pass did, for its caller to read: the summary of a debug run, its exit status, the
// status file, the metrics and the service manager's status line all come from it.
struct PassReport {
  CaptureCounts captured;
  ExportCounts exported;
  // Whether the pass reached its export half; an error in the ingestion half ends it before.
  bool export_ran = false;
  // What the staging table holds after the export, as the export's grouping sees it; -1 when
  // the table could not be read or the export did not run.
  int64_t rows_left = -1;
  int64_t groups_waiting = -1;
  // The rows in the staging table after the export: `rows_left`, or when the grouping could not
  // read the table, a count of the rows alone; -1 when they could not be counted either, with
  // the reason in `count_failure`, or when the export did not run.
  int64_t rows_counted = -1;
  std::string count_failure;
  // Whether the backup or the reject folder has a retention, and the files it removed.
  bool retention = false;
  int64_t old_files_removed = 0;
  // Every error that the pass and its steps trapped, in the order their entries were written
  // (each once, event 109, where it was trapped): per capture file, per site and export file,
  // and the pass's own.
  TrapReport errors;
  // What the pass settled of what an earlier one left unfinished, one line per file, in the
  // order it was done: export files named or removed, claimed capture files staged or set
  // aside, reject files named or removed. Empty when an earlier pass left nothing.
  std::vector<std::string> settled;
};

// One pass from the capture files to the export files: opens the connection, settles what an
// earlier pass left (FinishExportFiles: the export files to be named, once a pass, also when
// the ingestion half fails), stages the capture files (StageCaptureFiles), runs the export
// (ProcessRecords) and reads what the staging table holds afterwards, and closes the
// connection, also after an error. The three steps share one Ledger, so its table is made once
// a connection. Last, also after an error, it removes the backup and reject folders' files
// older than their days (RemoveOldFiles), as the clock's UnixTimeMs tells the time.
//
// The pass works through the program's facilities: the file system, the clock, the GUID
// generator and the generator of `env`, the regular-expression engine `regexp` (its switches set:
// global, ignore case, multi-line) and the connection `database` (closed when the pass begins);
// all belong to the caller.
//
// Traps its errors: one is reported under `procedure` and ends the pass (an error while staging
// skips the export). The two export halves trap and report their own errors (as
// "ProcessRecords"); the ingestion reports under `procedure` the files it leaves alone. Every
// one of them is in the report's errors. Returns what was done up to the end or the error. The
// observer, if any, hears of the end of each phase the pass completes.
PassReport RunTimerPass(const CaptureSettings& capture, const ExportSettings& exports,
                        const Env& env, RegExp& regexp, DatabaseConnection& database,
                        const char* procedure, PassObserver* observer = nullptr);

}  // namespace tollaven
