#include "pass/pass.h"

#include <exception>

#include "base/status.h"
#include "export/staging_state.h"
#include "ingest/retention.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/env.h"
#include "staging/ledger.h"
#include "util/report.h"

namespace tollaven {
namespace {

// Closes the connection when the pass leaves its scope, also on an error. Closing does not
// fail; an open transaction is rolled back with it.
class ClosingConnection {
 public:
  explicit ClosingConnection(DatabaseConnection& database) : database_(database) {}
  ~ClosingConnection() {
    if (database_.IsOpen()) database_.Close();
  }
  ClosingConnection(const ClosingConnection&) = delete;
  ClosingConnection& operator=(const ClosingConnection&) = delete;

 private:
  DatabaseConnection& database_;
};

// The rows in the staging table, or why they cannot be counted.
Result<int64_t> CountStagedRows(DatabaseConnection& database) {
  int64_t rows = 0;
  Status counted = StatusOf([&] {
    auto query = database.Prepare("SELECT COUNT(*) FROM cdr", "count");
    rows = query->Step() ? query->ColumnInt(0) : 0;
  });
  if (!counted.ok()) return counted;
  return rows;
}

// What the staging table holds after the export, into the report's gauges: the totals of the
// staging tally, which say what the walk of every row (ReadStagingState) says while walking
// only the trunks that changed since the last pass (see StagingTally for why).
void ReadStagingGauges(DatabaseConnection& database, PassReport& report) {
  try {
    StagingTally tally(database);
    const StagingTotals staging = tally.Totals();
    report.rows_left = staging.rows;
    report.groups_waiting = staging.groups_waiting;
    report.rows_counted = report.rows_left;
  } catch (const std::exception&) {
    // The gauges stay unknown; the pass has reported what keeps the table unreadable. A count
    // alone may still succeed, or say why the table cannot be read.
    const Result<int64_t> rows = CountStagedRows(database);
    report.rows_counted = rows.value_or(-1);
    report.count_failure = rows.status().message();
  }
}

// Removes the backup and reject folders' files older than their days, as the clock tells the
// time (read only when a folder has a retention).
void ApplyRetention(const CaptureSettings& capture, const ExportSettings& exports,
                    FileSystem& file_system, const Clock& clock, const char* procedure,
                    PassReport& report) {
  report.retention = (capture.backup_enabled && capture.backup_days > 0) ||
                     (!exports.reject_folder.empty() && exports.reject_days > 0);
  if (!report.retention) return;
  const int64_t now = clock.UnixTimeMs();
  if (capture.backup_enabled) {
    report.old_files_removed +=
        RemoveOldFiles(file_system, capture.backup_folder, RetainedNames::kBackup,
                       capture.backup_days, capture.data_folder, now, procedure, &report.errors);
  }
  if (!exports.reject_folder.empty()) {
    report.old_files_removed +=
        RemoveOldFiles(file_system, exports.reject_folder, RetainedNames::kReject,
                       exports.reject_days, capture.data_folder, now, procedure, &report.errors);
  }
}

}  // namespace

PassReport RunTimerPass(const CaptureSettings& capture, const ExportSettings& exports,
                        const Env& env, RegExp& regexp, DatabaseConnection& database,
                        const char* procedure, PassObserver* observer) {
  PassReport report;
  FileSystem& file_system = *env.file_system;
  const Clock& clock = *env.clock;
  // Each step reports into its own report, which the pass takes in, in the order of the steps.
  ExportReport finished;
  CaptureReport captured;
  ExportReport exported;
  const auto take = [&](auto& step, auto& counts) {
    report.errors.Append(step.errors);
    report.settled.insert(report.settled.end(), step.settled.begin(), step.settled.end());
    counts = step.counts;
  };
  Trap(&report.errors, procedure, [&] {
    const ClosingConnection closing(database);
    database.Open(capture.connection_string);
    // Declared after the connection's guard, so that its statements go before the connection
    // closes.
    Ledger ledger(database);
    FinishExportFiles(ledger, exports, file_system, finished);
    take(finished, report.exported);
    CaptureSettings staged = capture;
    staged.pass_start_unix_ms = clock.UnixTimeMs();
    const Status ingestion =
        StageCaptureFiles(staged, file_system, regexp, database, ledger, procedure, captured);
    take(captured, report.captured);
    // The failure that ended the ingestion is reported; the export waits for the next pass.
    if (!ingestion.ok()) return;
    if (observer != nullptr) observer->PhaseEnded(PassPhase::kIngestion, database);
    report.export_ran = true;
    exported.counts = report.exported;
    ProcessRecords(database, ledger, exports, file_system, clock, *env.guid, *env.random, exported);
    take(exported, report.exported);
    ReadStagingGauges(database, report);
    if (observer != nullptr) observer->PhaseEnded(PassPhase::kExport, database);
  });
  // Once per pass, whatever became of the rest of it: a failing pass must not let the folders
  // grow.
  ApplyRetention(capture, exports, file_system, clock, procedure, report);
  return report;
}

}  // namespace tollaven
