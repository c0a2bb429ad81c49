#include "export/process_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/error.h"
#include "cdr/buffer.h"
#include "cdr/parser_context.h"
#include "cdr/record_parser.h"
#include "export/export_line.h"
#include "export/hand_over_queue.h"
#include "export/reject_file.h"
#include "export/staging_state.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/file_system.h"
#include "staging/export_mark.h"
#include "staging/file_names.h"
#include "staging/ledger.h"
#include "staging/staged_files.h"
#include "staging/staging_statements.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The name the export reports its errors under.
constexpr const char* kProcedure = "ProcessRecords";

// The export stream of one site, counting the lines it was given.
class CountingStream : public TextStream {
 public:
  explicit CountingStream(std::unique_ptr<TextStream> inner) : inner_(std::move(inner)) {}
  void WriteLine(const std::string& text) override {
    inner_->WriteLine(text);
    if (!inner_->Failed()) ++lines_;
  }
  bool Failed() const override { return inner_->Failed(); }
  std::string FailureDescription() const override { return inner_->FailureDescription(); }
  void Close() override { inner_->Close(); }
  std::string Identity() const override { return inner_->Identity(); }
  int64_t lines() const { return lines_; }

 private:
  std::unique_ptr<TextStream> inner_;
  int64_t lines_ = 0;
};

// The records set aside, their trace written to the site's reject file, and then told to the
// export's observer, if any.
class ObservedSetAside final : public SetAsideSink {
 public:
  ObservedSetAside(SiteRejects& rejects, ExportObserver* observer)
      : rejects_(rejects), observer_(observer) {}
  void SetAside(const clsBuffer& record, const std::string& reason) override {
    rejects_.SetAside(record, reason);
    if (observer_ != nullptr) observer_->SetAside(record.RowID(), reason);
  }
  std::string Origin(int32_t rowid) override { return rejects_.Origin(rowid); }

 private:
  SiteRejects& rejects_;
  ExportObserver* observer_;
};

// The calls of a hand-over written into the site's export stream as ExportLineSink writes them,
// each line that the stream took told to the observer with the record it came from.
class ObservedLineSink final : public CallSink {
 public:
  ObservedLineSink(CountingStream& stream, LineBuffers& buffers, ExportObserver& observer,
                   TrapReport& errors)
      : stream_(stream), buffers_(buffers), observer_(observer), errors_(errors) {}
  void Take(const clsBuffer& record, clsCall& call, std::string_view group_id) override {
    const int64_t before = stream_.lines();
    WriteToFile(call, stream_, group_id, buffers_, &errors_);
    if (stream_.lines() > before) observer_.LineWritten(record.RowID(), buffers_.line);
  }

 private:
  CountingStream& stream_;
  LineBuffers& buffers_;
  ExportObserver& observer_;
  TrapReport& errors_;
};

int32_t ToInt32(int64_t value, const char* what) {
  if (value < INT32_MIN || value > INT32_MAX) {
    throw Error(std::string(what) + " " + std::to_string(value) +
                " is outside the range of a 32-bit integer");
  }
  return static_cast<int32_t>(value);
}

// A mutex on cache lines of its own, so that what lies beside it can change under another thread
// without slowing its every lock.
struct alignas(128) LoneMutex {
  std::mutex mutex;
};

bool IsSingleRecordPrefix(std::string_view prefix) {
  return prefix == "N" || prefix == "L" || prefix == "A" || prefix == "B";
}

// Settles the ".tmp" export files that an earlier pass left in the data folder, before anything
// is written: a file whose name the ledger holds was committed (its rows are deleted) and gets
// its ".dat" name, the next free one when its own is taken; any other belongs to a site whose
// rows are still staged, to be exported again, and is removed. An entry whose ".tmp" is gone
// was named by the pass that entered it, and goes. Each file on its own: one that cannot be
// settled is reported and keeps its state, and the others go on; a failure of the database
// ends it. Returns the number of files named; `report` gains the errors and what was settled.
int64_t SettleExportFiles(Ledger& ledger, const ExportSettings& settings, FileSystem& fs,
                          ExportReport& report) {
  int64_t named = 0;
  const std::vector<std::string> committed = ledger.Names(kLedgerExport);
  const auto settle = [&](const std::string& name, auto&& step) {
    try {
      step();
    } catch (const DatabaseError&) {
      throw;
    } catch (const std::exception& e) {
      report.errors.Report(
          std::string(e.what()) + "; " + name + " is settled again by the next pass", kProcedure,
          name);
    }
  };
  for (const std::string& name : committed) {
    settle(name, [&] {
      const std::string path = fs.BuildPath(settings.data_folder, name);
      if (fs.FileExists(path)) {
        const std::optional<StampedName> parts = ParseStampedName(name, kExportTempSuffix);
        std::string dat_name = fs.BaseName(path) + std::string(kExportSuffix);
        if (parts) {
          dat_name = RenameToFreeName(fs, path, parts->site, parts->stamp, kExportSuffix);
        } else {
          fs.RenameFile(path, dat_name);
        }
        fs.SyncFolder(settings.data_folder);
        ++named;
        report.settled.push_back(name + " named " + dat_name + " (its rows were deleted)");
      }
      // Renamed now, or by the pass that entered it; gone either way.
      ledger.Remove(kLedgerExport, name);
    });
  }
  const std::set<std::string> entered(committed.begin(), committed.end());
  bool removed = false;
  for (const FileEntry& file : fs.ListFiles(settings.data_folder)) {
    if (!ParseStampedName(file.name, kExportTempSuffix) || entered.count(file.name) > 0) continue;
    settle(file.name, [&] {
      fs.RemoveFile(file.path);  // by its name: a link goes, never what it points to
      removed = true;
      report.settled.push_back(file.name + " removed (its rows are still staged)");
    });
  }
  if (removed) fs.SyncFolder(settings.data_folder);
  return named;
}

// The export of one pass: the prepared statements and the state of the site being written.
class Export {
 public:
  Export(DatabaseConnection& cn, Ledger& ledger, const ExportSettings& settings, FileSystem& fs,
         const Clock& clock, GuidGenerator& guid, Random& random, ExportReport& report)
      : cn_(cn),
        ledger_(ledger),
        settings_(settings),
        fs_(fs),
        clock_(clock),
        report_(report),
        counts_(report.counts),
        context_{carried_account_code_, settings.date_format, clock, guid, random,
                 &date_checks_,         &report.errors},
        shared_cn_(cn, database_mutex_.mutex),
        rejects_(shared_cn_, fs, settings.data_folder, settings.reject_folder),
        set_aside_(rejects_, settings.observer) {}

  ~Export() {
    // An export that ends early leaves its file closed under the ".tmp" name and no
    // transaction open. This is the clean-up on the way out of the failure that ProcessRecords
    // reports; a failure of the clean-up itself has nothing left to undo and is not reported
    // over it, so each step swallows it.
    if (stream_) {
      try {
        stream_->Close();
      } catch (...) {
        // Nothing is lost: the lines are in the ".tmp", whose rows stay staged or whose entry
        // has it named; the next pass settles it.
      }
    }
    if (in_transaction_) {
      try {
        cn_.Execute("ROLLBACK TRANSACTION", "rollback");
      } catch (...) {
        // Nothing is lost: the connection's close rolls the transaction back.
      }
    }
  }

  void Run() {
    // The export files an earlier pass left were settled at the start of the pass
    // (FinishExportFiles), before the ingestion.
    ledger_.MakeTable();
    origins_ = std::make_unique<StagedFiles>(shared_cn_);
    now_ms_ = clock_.UnixTimeMs();
    rejects_.SetOrigins(origins_.get());
    // The whole site list is read before the first file is named or row deleted, so that no
    // statement changes the table under an open result.
    auto query = cn_.Prepare(kSiteQuery, "site query");
    mark_ = std::make_unique<ExportMark>(cn_);
    tally_ = std::make_unique<StagingTally>(cn_);
    // Rows staged from here on get rowids above this one.
    const int64_t last_rowid = mark_->LastRowid();
    FindTrunksToRead(mark_->Read());
    std::vector<int64_t> sites;
    if (read_all_) {
      const int column = query->ColumnIndex("siteid");
      while (query->Step()) sites.push_back(query->ColumnInt(column));
    } else {
      for (const auto& [site, trunks] : trunks_to_read_) sites.push_back(site);
    }
    query.reset();
    trunk_query_ = cn_.Prepare(kTrunkQuery, "trunk query");
    row_query_ = cn_.Prepare(kRowQuery, "row query");
    trunk_column_ = trunk_query_->ColumnIndex("trunk");
    rowid_column_ = row_query_->ColumnIndex("rowid");
    prefix_column_ = row_query_->ColumnIndex("prefix");
    line_columns_[0] = row_query_->ColumnIndex("line1");
    line_columns_[1] = row_query_->ColumnIndex("line2");
    line_columns_[2] = row_query_->ColumnIndex("line3");
    // A link in the place of the reject folder ends the export before anything is written:
    // every site that sets a record aside would write through it.
    rejects_.Open();
    // A reject file that cannot be settled keeps its temporary name and its records; it holds
    // up no export.
    Trap(&report_.errors, kProcedure, [&] { rejects_.RollForward(&report_.settled); });
    // Each site on its own: one whose file cannot be written, checked or named is reported and
    // keeps its rows staged, and the others are exported all the same. Only a failure of the
    // database itself, which every later site would meet too, ends the export.
    for (const int64_t site : sites) {
      try {
        ExportSite(site);
      } catch (const DatabaseError&) {
        throw;
      } catch (const std::exception& e) {
        AbandonSite(site, e.what());
      }
    }
    ReportDateChecks();
    // Every site was read (or had nothing that could change): the next pass starts from here.
    // A mark that cannot be written stays where it was, at or below the last row, and the next
    // pass reads more than it must.
    if (!site_failed_) {
      try {
        mark_->Write(std::min(last_rowid, mark_->LastRowid()));
      } catch (const DatabaseError&) {
        // Nothing is lost: the next pass reads the trunks again.
      }
    }
    // Housekeeping that the next pass repeats: a failure holds up nothing.
    try {
      origins_->ForgetFinished();
    } catch (const std::exception&) {
      // Nothing is lost: the rows are gone, and the next pass forgets their origins.
    }
  }

 private:
  static constexpr int64_t kMsPerHour = 3600 * 1000;

  // Which trunks this pass reads back: every one without a mark (the first pass, or one after
  // a pass that could not export every site); else those that received rows above the mark,
  // and those with rows of capture files staged WaitHours ago or more.
  //
  // Skipping any other trunk cannot change a line, a set-aside record or a deleted row. What
  // the export does with a trunk depends on that trunk's rows alone, read in rowid order: the
  // groups, the "A" records waiting for the call after them and CarriedAccountCode all begin
  // anew with each trunk, and nothing of one trunk reaches another. A trunk that received no
  // row since the last complete export holds exactly the rows that export left of it: rows
  // whose prefix takes no part, and at its end the call still open or the "A" records without
  // a call after them. Read again they give no line and no set-aside record, and every row
  // stays: a hand-over always ends with all its rows finished, so no group of them was handed
  // over. The one thing that changes with time (and with the setting) is WaitedTooLong, which
  // sets aside a waiting call or "A" record once its capture file was staged WaitHours ago:
  // the trunks with rows of such files are read every pass. Their waiting rows go at the first
  // of those passes, so that only rows that take no part keep a file there.
  void FindTrunksToRead(std::optional<int64_t> last) {
    read_all_ = !last;
    if (read_all_) return;
    const auto add = [&](Statement& query) {
      while (query.Step()) {
        std::set<std::string, std::less<>>& trunks = trunks_to_read_[query.ColumnInt(0)];
        const std::string_view trunk = query.ColumnView(1);
        if (trunks.find(trunk) == trunks.end()) trunks.emplace(trunk);
      }
    };
    auto above = cn_.Prepare("SELECT siteid, trunk FROM cdr WHERE rowid > ?1", "new rows");
    above->BindInt(1, *last);
    add(*above);
    if (settings_.wait_hours <= 0) return;
    auto of_file = cn_.Prepare("SELECT siteid, trunk FROM cdr WHERE rowid BETWEEN ?1 AND ?2",
                               "rows come of age");
    for (const auto& [first, last_row] :
         origins_->RangesStagedBy(now_ms_ - settings_.wait_hours * kMsPerHour)) {
      of_file->BindInt(1, first);
      of_file->BindInt(2, last_row);
      add(*of_file);
    }
  }

  void ExportSite(int64_t site_id) {
    site_.assign(std::to_string(site_id));
    temp_path_.clear();
    temp_identity_.clear();
    committed_ = false;
    replaced_after_commit_ = false;
    finished_rows_.clear();
    const int32_t site = ToInt32(site_id, "site id");
    // A stamp at which neither name of the file is taken: another pass of the same second, a
    // clock set back or a file planted there take the next free second instead.
    const std::string stamp =
        FreeStamp(fs_, settings_.data_folder, site_, FormatStamp(clock_.Now()),
                  {kExportTempSuffix, kExportSuffix});
    const std::string name = StampedFileName(site_, stamp, kExportTempSuffix);
    const std::string path = fs_.BuildPath(settings_.data_folder, name);
    temp_path_ = path;
    stream_ = std::make_unique<CountingStream>(fs_.CreateTextFile(path));
    temp_identity_ = stream_->Identity();
    rejects_.BeginSite(site, stamp);

    // In the order of the trunk query: a set of texts orders them by their bytes, as SQLite's
    // BINARY collation does.
    std::vector<std::string> trunks;
    if (read_all_) {
      trunk_query_->Reset();
      trunk_query_->BindInt(1, site);
      while (trunk_query_->Step()) trunks.push_back(trunk_query_->ColumnText(trunk_column_));
    } else {
      const std::set<std::string, std::less<>>& due = trunks_to_read_[site_id];
      trunks.assign(due.begin(), due.end());
    }
    site_id_ = site;
    ReadTrunks(site, trunks);

    CountingStream& stream = *stream_;
    // Close flushes to stable storage. A stream that failed before fails its close too; its
    // first failure, which the stream keeps, is the one thrown below.
    try {
      stream.Close();
    } catch (const std::exception&) {
      if (!stream.Failed()) throw;
    }
    const int64_t lines = stream.lines();
    const bool failed = stream.Failed();
    const std::string failure = stream.FailureDescription();
    stream_.reset();
    if (failed) throw Error("export file " + name + " could not be written: " + failure);

    // The records set aside are in their ".rej.tmp", flushed to stable storage, before their
    // rows can go; SiteRejects names it after the commit (see there for a crash between).
    rejects_.Close();

    // The order of the durable steps, and what a crash between two of them leaves:
    //  1. The lines are in the ".tmp" file, flushed to stable storage (above), its name made
    //     durable by a sync of the data folder, and the name still reaches the file written,
    //     not one put in its place. A crash up to the commit of
    //     step 2 leaves every row of the site staged and the ".tmp" without a ledger entry: the
    //     next pass removes the ".tmp" and exports the rows again.
    //  2. One transaction deletes the site's finished rows and enters the file's name in the
    //     ledger; its commit is made durable. From here on the rows are gone and the ledger
    //     says the file is to be named: a crash before step 3 leaves the ".tmp" that the next
    //     pass renames (rolls forward) before it exports anything.
    //  3. The file is renamed ".dat" (the next free name when its own is taken) and the folder
    //     synced. A crash before step 4 leaves an entry whose ".tmp" is gone; the next pass
    //     removes it.
    //  4. The entry is removed.
    // Every call is thus in the staged rows or in a file certain to be named, never in both.
    // The transaction holds the database's write lock from its start, so a lock held by
    // another connection (a reader too) fails the site while nothing of it has changed.
    CheckIdentity(path, "before it was named");
    const bool empty = fs_.FileSize(path) == 0;
    if (empty) {
      // No line to deliver: the file goes first, so that a crash before the commit leaves no
      // ".tmp" behind that is not needed.
      fs_.RemoveFile(path);
      temp_path_.clear();
    } else {
      // The file's own flush does not make its entry in the folder durable: without this sync
      // a power cut after the commit below could undo the ".tmp"'s creation, and the calls
      // whose rows the commit deletes would be in no file at all.
      fs_.SyncFolder(settings_.data_folder);
    }
    DeleteRows(empty ? std::string_view() : std::string_view(name), site_id, trunks);
    CommitDelete();
    committed_ = true;
    if (!empty) {
      if (!IsFileWritten(path)) FailReplacedAfterCommit(name, path, false, lines);
      const std::string dat_name = RenameToFreeName(fs_, path, site_, stamp, kExportSuffix);
      fs_.SyncFolder(settings_.data_folder);
      const std::string dat_path = fs_.BuildPath(settings_.data_folder, dat_name);
      if (!IsFileWritten(dat_path)) FailReplacedAfterCommit(name, dat_path, true, lines);
      ledger_.Remove(kLedgerExport, name);
      ++counts_.files_written;
    }
    counts_.lines_exported += lines;
    counts_.records_set_aside += rejects_.records();
    // The records set aside are in their durable ".rej.tmp" now that their rows are gone; a
    // crash before the name leaves the file to the next pass's RollForward.
    rejects_.Name();
    rejects_.Report();
  }

  // Fails the site when the entry at `path` is not the file its stream wrote: another process
  // put a file or a link in its place, and the calls would be delivered from that.
  void CheckIdentity(const std::string& path, const char* when) {
    if (!IsFileWritten(path)) {
      throw Error("export file " + fs_.BaseName(path) + " was replaced by another entry " + when +
                  ": " + path + " is not the file written");
    }
  }

  // Whether the entry at `path` is the file the site's stream wrote.
  bool IsFileWritten(const std::string& path) {
    return temp_identity_.empty() || fs_.EntryIdentity(path) == temp_identity_;
  }

  // The file written was taken from its name after its rows were deleted (in the moment between
  // the last check and the rename): whatever stands there now is not delivered. Its entry leaves
  // the ledger, so that no pass names it, and an entry that got the ".dat" name loses it again
  // (it goes, as a link goes, by its name); the calls the file held are reported as not
  // delivered.
  [[noreturn]] void FailReplacedAfterCommit(const std::string& name, const std::string& at,
                                            bool named, int64_t lines) {
    ledger_.Remove(kLedgerExport, name);
    replaced_after_commit_ = true;
    if (named) fs_.RemoveFile(at);
    throw Error("export file " + name + " was replaced by another entry after the rows of its " +
                std::to_string(lines) + " calls were deleted: " + at +
                " is not the file written, and it is not delivered; the calls of site " + site_ +
                " written in this pass are in the file that was moved away");
  }

  // Reports the failure of a site and leaves it as the next pass can take it up: before its
  // commit, the transaction is rolled back and its files removed, so that its rows, still
  // staged, are exported once by a later pass; after it, its ".tmp" and ".rej.tmp" stay for the
  // next pass to name, as their entries say. A rollback that fails is a failure of the database
  // and ends the export; the other clean-up steps are tried and their failures left to the next
  // pass's settling.
  void AbandonSite(int64_t site, const std::string& failure) {
    site_failed_ = true;
    if (stream_) {
      try {
        stream_->Close();
      } catch (const std::exception&) {
        // Nothing is lost: the site's rows stay staged or its entry has the file named, as
        // below; the failure reported is the site's.
      }
      stream_.reset();
    }
    if (in_transaction_) {
      in_transaction_ = false;
      cn_.Execute("ROLLBACK TRANSACTION", "rollback");
    }
    finished_rows_.clear();
    const std::string site_text = "site " + std::to_string(site);
    if (replaced_after_commit_) {
      rejects_.Abandon(true);
      report_.errors.Report(failure, kProcedure, site_text);
      return;
    }
    if (committed_) {
      rejects_.Abandon(true);
      report_.errors.Report(failure + "; the rows of " + site_text +
                                " are deleted, and the next pass names its " +
                                std::string(kExportTempSuffix) + " file if it is there",
                            kProcedure, site_text);
      return;
    }
    rejects_.Abandon(false);
    // Only the file this pass made goes; an entry put in its place is left to the next pass.
    if (!temp_path_.empty() && !temp_identity_.empty()) {
      try {
        if (fs_.FileExists(temp_path_) && fs_.EntryIdentity(temp_path_) == temp_identity_) {
          fs_.RemoveFile(temp_path_);
        }
      } catch (const std::exception&) {
        // Nothing is lost: the rows are still staged, and the next pass removes the ".tmp".
      }
    }
    report_.errors.Report(failure + "; the rows of " + site_text +
                              " stay staged for the next pass, and the other sites go on",
                          kProcedure, site_text);
  }

  // Reads the trunks' rows back, in order, while a thread of the queue's hands them over:
  // the reading and the calls' own work go side by side. Every job runs in the order the rows
  // were read, exactly as if each ran where it is committed; the reading only copies rows and
  // changes nothing, so that running it ahead of the jobs changes no line, no record set aside
  // and no row deleted. The jobs use the database through shared_cn_ (the origins and the
  // reject file's queries), which serializes them with the reading's calls, each of which
  // holds database_mutex_. The first failure in the order of the rows is the one thrown: a
  // job's, else the reading's, after every job committed before it ran, as they would have;
  // the site's file that fails ends the reading at the end of its trunk, as before.
  void ReadTrunks(int32_t site, const std::vector<std::string>& trunks) {
    HandOverQueue queue(
        [this](HandOverTask task, BufferGroup& rows) { return RunJob(task, rows); });
    std::exception_ptr reading;
    try {
      for (const std::string& trunk : trunks) {
        ReadTrunk(site, trunk, queue);
        if (queue.Stopped()) break;
      }
    } catch (...) {
      reading = std::current_exception();
    }
    if (const std::exception_ptr job = queue.Drain()) std::rethrow_exception(job);
    // A run that ended without a failure ended at a trunk's end, its file failed: the reading
    // goes no further there, and a failure of a later trunk's reading is of rows not read.
    if (reading && !queue.Stopped()) std::rethrow_exception(reading);
  }

  // An "A" record closes the open group as any record of its own does, but is handed over only
  // when a call follows it in its trunk: the account code it carries is for the next call, and
  // until that call is staged (in a later file or pass) the "A" row stays staged, waiting for
  // it. Handing it over later changes nothing else: an "A" writes no line, and nothing between
  // it and the next call reads the account code. The open group is the queue's open job.
  void ReadTrunk(int32_t site, const std::string& trunk, HandOverQueue& queue) {
    queue.Commit(HandOverTask::kTrunkStart);
    accounts_.clear();
    {
      std::lock_guard<std::mutex> hold(database_mutex_.mutex);
      row_query_->Reset();
      row_query_->BindInt(1, site);
      row_query_->BindText(2, trunk);
    }
    while (true) {
      // The views stay valid up to the next Step of the row query, which only this thread
      // steps; the jobs' statements leave them alone.
      std::unique_lock<std::mutex> hold(database_mutex_.mutex);
      if (!row_query_->Step()) break;
      const int32_t rowid = ToInt32(row_query_->ColumnInt(rowid_column_), "rowid");
      const std::string_view prefix = row_query_->ColumnView(prefix_column_);
      const std::string_view line1 = row_query_->ColumnHead(line_columns_[0], kLineCharacters);
      const std::string_view line2 = row_query_->ColumnHead(line_columns_[1], kLineCharacters);
      const std::string_view line3 = row_query_->ColumnHead(line_columns_[2], kLineCharacters);
      hold.unlock();
      if (prefix == "A") {
        if (!queue.OpenIsEmpty()) queue.Commit(HandOverTask::kHandOver);
        accounts_.Add(rowid, prefix, line1, line2, line3);
      } else if (IsSingleRecordPrefix(prefix) || prefix == "S") {
        if (!queue.OpenIsEmpty()) queue.Commit(HandOverTask::kHandOver);
        HandOverAccounts(queue);
        queue.Add(rowid, prefix, line1, line2, line3);
        if (prefix != "S") queue.Commit(HandOverTask::kHandOver);
      } else if (prefix == "X" || prefix == "E") {
        if (queue.OpenIsEmpty()) {
          // A leg without its call is discarded; it is set aside by its rowid and prefix.
          queue.Add(rowid, prefix, {}, {}, {});
          queue.Commit(HandOverTask::kLegWithoutCall);
        } else {
          queue.Add(rowid, prefix, line1, line2, line3);
          if (prefix == "E") queue.Commit(HandOverTask::kHandOver);
        }
      }
      // Any other prefix takes no part: the row stays staged.
    }
    // A group still open at the end of the trunk waits, staged, for the rest of its call, and
    // an "A" record for its call, unless they waited long enough.
    if (!queue.OpenIsEmpty()) queue.Commit(HandOverTask::kWaiting);
    if (!accounts_.empty()) {
      for (const clsBuffer& account : accounts_) queue.Add(account);
      queue.Commit(HandOverTask::kWaiting);
    }
    accounts_.clear();
    queue.Commit(HandOverTask::kTrunkEnd);
  }

  // Does a job of the queue, on its thread; false once the site's file failed: the file is
  // incomplete, and the later trunks would be lost too.
  bool RunJob(HandOverTask task, BufferGroup& rows) {
    switch (task) {
      case HandOverTask::kTrunkStart:
        carried_account_code_.clear();
        break;
      case HandOverTask::kHandOver:
        HandOver(site_id_, rows);
        break;
      case HandOverTask::kLegWithoutCall:
        set_aside_.SetAside(rows[0], kLegWithoutCall);
        finished_rows_.push_back(rows[0].RowID());
        break;
      case HandOverTask::kWaiting:
        if (WaitedTooLong(rows[0].RowID())) SetAsideWaiting(rows);
        break;
      case HandOverTask::kTrunkEnd:
        return !stream_->Failed();
    }
    return true;
  }

  // One warning a pass when the dates suggest a DateFormat that does not fit the PBX: more than
  // a few dates whose day or month lies outside its range, or one more than two days after
  // the clock; with the first example and the capture file it came from.
  void ReportDateChecks() {
    constexpr int64_t kAFew = 3;
    const DateChecks& checks = date_checks_;
    if (checks.out_of_range <= kAFew && checks.in_the_future == 0) return;
    std::string from;
    if (checks.rowid >= 0) {
      try {
        const std::optional<RowOrigin> origin = origins_->OriginOf(checks.rowid);
        if (origin) from = " in " + origin->file;
      } catch (const std::exception&) {
        // The example goes without its file.
      }
    }
    std::string why;
    if (checks.out_of_range > kAFew) {
      why = std::to_string(checks.out_of_range) +
            " dates of this pass have a day or month out of its range";
    } else {
      why = std::to_string(checks.in_the_future) +
            " calls of this pass are dated more than 2 days after today";
    }
    LogEvent(kTypeWarning, kEventSettingWarning,
             {"DateFormat=" + settings_.date_format + " gives " + checks.date + " for \"" +
                  checks.token + "\"" + from + "; check DateFormat",
              why});
  }

  // Whether a row has been staged for WaitHours or more: counted from when its capture file
  // was staged. A row staged before the time was kept has no age and waits.
  bool WaitedTooLong(int32_t rowid) {
    if (settings_.wait_hours <= 0) return false;
    const std::optional<RowOrigin> origin = origins_->OriginOf(rowid);
    if (!origin) return false;
    return now_ms_ - origin->staged_unix_ms >= settings_.wait_hours * kMsPerHour;
  }

  // Sets the rows of a call that waited too long aside; they go with the site's finished rows.
  void SetAsideWaiting(const BufferGroup& rows) {
    for (const clsBuffer& row : rows) {
      set_aside_.SetAside(row, kWaitedTooLong);
      finished_rows_.push_back(row.RowID());
    }
  }

  // Hands over the "A" records that waited for this call, each as a group of its own, in order.
  void HandOverAccounts(HandOverQueue& queue) {
    for (const clsBuffer& account : accounts_) {
      queue.Add(account);
      queue.Commit(HandOverTask::kHandOver);
    }
    accounts_.clear();
  }

  void HandOver(int32_t site, BufferGroup& group) {
    if (settings_.observer != nullptr) {
      ObservedLineSink lines(*stream_, line_buffers_, *settings_.observer, report_.errors);
      WriteFromBuffer(site, group, finished_rows_, lines, context_, parser_scratch_, &set_aside_);
      return;
    }
    ExportLineSink lines(*stream_, line_buffers_, &report_.errors);
    WriteFromBuffer(site, group, finished_rows_, lines, context_, parser_scratch_, &set_aside_);
  }

  // Deletes the site's finished rows and enters the export file `name` (none when empty) in
  // the ledger, inside a transaction that CommitDelete ends, so that they go all or none. An
  // exclusive transaction waits for every other connection at its start; its commit then has
  // no lock left to wait for.
  void DeleteRows(std::string_view name, int64_t site_id, const std::vector<std::string>& trunks) {
    if (finished_rows_.empty() && name.empty()) return;
    cn_.Execute("BEGIN EXCLUSIVE TRANSACTION", "begin");
    in_transaction_ = true;
    for (const std::string& sql : DeleteStatements(finished_rows_)) cn_.Execute(sql, "delete");
    if (!name.empty()) ledger_.Add(kLedgerExport, name, "");
    // The deletes may have taken the highest rows, whose rowids the next rows staged take again:
    // the mark comes down with them in the same commit, never above the last row.
    mark_->Lower();
    // The deleted rows are all of the trunks read: their tally goes with them.
    tally_->TrunksChanged(site_id, trunks);
  }

  // Commits the transaction of DeleteRows and makes the commit durable before anything is
  // named: the rollback journal is deleted on commit without a sync of its folder, and a power
  // cut could bring it back and undo the commit.
  void CommitDelete() {
    if (!in_transaction_) return;
    cn_.Execute("COMMIT", "commit");
    in_transaction_ = false;
    fs_.SyncFolder(fs_.ParentFolder(cn_.DatabasePath()));
    counts_.rows_deleted += static_cast<int64_t>(finished_rows_.size());
    finished_rows_.clear();
  }

  DatabaseConnection& cn_;
  Ledger& ledger_;
  const ExportSettings& settings_;
  FileSystem& fs_;
  const Clock& clock_;
  // What the export did; counts_ is its counts.
  ExportReport& report_;
  ExportCounts& counts_;
  // CarriedAccountCode, which the parser reads and sets through context_.
  std::string carried_account_code_;
  ParserContext context_;
  // The connection as the jobs of the hand-over queue and the reading share it (ReadTrunks). The
  // mutex has cache lines of its own: the reading takes it for every row, and the data beside it
  // is the jobs' to change.
  LoneMutex database_mutex_;
  SerializedConnection shared_cn_;
  SiteRejects rejects_;
  // rejects_ as the observer, if any, sees it: every record set aside goes through it.
  ObservedSetAside set_aside_;
  std::unique_ptr<ExportMark> mark_;
  std::unique_ptr<StagingTally> tally_;
  // The trunks to read back by site, unless every one is read.
  bool read_all_ = true;
  std::map<int64_t, std::set<std::string, std::less<>>> trunks_to_read_;
  bool site_failed_ = false;
  std::unique_ptr<Statement> trunk_query_;
  std::unique_ptr<Statement> row_query_;
  int trunk_column_ = 0;
  int rowid_column_ = 0;
  int prefix_column_ = 0;
  int line_columns_[3] = {0, 0, 0};
  std::unique_ptr<StagedFiles> origins_;
  std::unique_ptr<CountingStream> stream_;
  // The "A" records of the trunk that wait for a call after them.
  BufferGroup accounts_;
  // The site being read back, for the hand-overs.
  int32_t site_id_ = 0;
  // When the export began, for the age of the rows that wait.
  int64_t now_ms_ = 0;
  // What the dates of the pass say of DateFormat.
  DateChecks date_checks_;
  // The rowids of the site's finished rows, in order: the parser's colDelete.
  std::vector<int32_t> finished_rows_;
  // What the parser and the export line work in, kept for the whole export so that a record
  // and a line cost no allocation.
  ParserScratch parser_scratch_;
  LineBuffers line_buffers_;
  bool in_transaction_ = false;
  // The site being exported, as its names spell it; its ".tmp" and what identifies the file
  // written there; whether its rows' delete was committed.
  std::string site_;
  std::string temp_path_;
  std::string temp_identity_;
  bool committed_ = false;
  bool replaced_after_commit_ = false;
};

}  // namespace

std::vector<std::string> DeleteStatements(const std::vector<int32_t>& rowids) {
  // A range statement deletes its run in one walk along the table, where a list is looked up
  // rowid by rowid and costs a statement text for every 1000 rows (bench/pass_floor_bench.cc
  // measures the deletes, each capture file's rows a run). Shorter runs go into the lists, so
  // that rows scattered between others that stay do not cost a statement each.
  std::vector<int32_t> sorted = rowids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> statements;
  std::vector<int32_t> listed;
  for (size_t first = 0; first < sorted.size();) {
    size_t last = first;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[last] + 1) ++last;
    if (last - first + 1 >= kDeleteRun) {
      statements.push_back(kDeleteRangeHead + std::to_string(sorted[first]) + " AND " +
                           std::to_string(sorted[last]));
    } else {
      listed.insert(listed.end(), sorted.begin() + static_cast<std::ptrdiff_t>(first),
                    sorted.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    first = last + 1;
  }
  constexpr size_t kListed = 1000;
  for (size_t start = 0; start < listed.size(); start += kListed) {
    std::string sql = kDeleteHead;
    const size_t end = std::min(listed.size(), start + kListed);
    for (size_t i = start; i < end; ++i) {
      if (i > start) sql += ',';
      sql += std::to_string(listed[i]);
    }
    statements.push_back(sql + ")");
  }
  return statements;
}

void FinishExportFiles(Ledger& ledger, const ExportSettings& settings, FileSystem& file_system,
                       ExportReport& report) {
  Trap(&report.errors, kProcedure, [&] {
    ledger.MakeTable();
    const int64_t named = SettleExportFiles(ledger, settings, file_system, report);
    report.counts.files_written += named;
  });
}

void ProcessRecords(DatabaseConnection& cnDatabase, Ledger& ledger, const ExportSettings& settings,
                    FileSystem& file_system, const Clock& clock, GuidGenerator& guid,
                    Random& random, ExportReport& report) {
  Trap(&report.errors, kProcedure, [&] {
    Export export_pass(cnDatabase, ledger, settings, file_system, clock, guid, random, report);
    export_pass.Run();
  });
}

}  // namespace tollaven
