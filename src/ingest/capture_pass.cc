#include "ingest/capture_pass.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/status.h"
#include "export/reject_file.h"
#include "platform/database.h"
#include "platform/file_system.h"
#include "platform/regexp.h"
#include "staging/data_folder.h"
#include "staging/file_names.h"
#include "staging/ledger.h"
#include "staging/staged_files.h"
#include "staging/staging_statements.h"
#include "util/number.h"
#include "util/pattern.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The trunk layouts, in the order they are tried: each is 24 fixed characters and a final "*",
// so the first 24 characters of a record decide whether it passes.
//   "? ### ## [AT]###### [AT]######*"  the trunk at 10 (both identifiers trunks)
//   "? ### ## ??????? [AT]######*"      the trunk at 18
//   "? ### ## [AT]###### ???????*"      the trunk at 10
// TrunkOf checks the characters directly.
constexpr size_t kLayoutWidth = 24;
constexpr size_t kTrunkLength = 6;

// A capture file on its way through the pass: its name as the capture process wrote it, and
// the path and name of the claimed file.
struct ClaimedFile {
  std::string name;
  std::string path;
  std::string claimed_name;
};

// A failure that is no one file's: of the database, or of the record pattern. It ends the
// ingestion, and the pass with it; a failure of one file ends that file only.
class PassFailure : public Error {
 public:
  explicit PassFailure(const std::string& description) : Error(description) {}
};

// Runs `body`; what it throws becomes a PassFailure.
template <typename Body>
auto ForThePass(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    throw PassFailure(e.what());
  }
}

// A file that cannot be staged now nor ever, such as one with a record line longer than the
// database takes: it is kept whole in the reject folder.
class NeverStagedError : public Error {
 public:
  explicit NeverStagedError(const std::string& description) : Error(description) {}
};

// A piece of text between two records that holds nothing but blanks and line ends.
bool IsBlankPiece(std::string_view piece) {
  return piece.find_first_not_of(" \r\n") == std::string_view::npos;
}

// Appends the text from `from` to `to` that no record covers, as AppendUnmatchedText appends
// each piece, and returns the number of its lines; nothing for a piece that is empty or blank.
int64_t AppendUnmatchedPiece(std::string_view text, size_t from, size_t to, std::string& out) {
  if (to <= from) return 0;
  std::string_view piece = text.substr(from, to - from);
  // The line end of the record before is the record's, not unmatched text.
  if (from > 0 && piece.starts_with("\r\n")) piece.remove_prefix(2);
  if (IsBlankPiece(piece)) return 0;
  out.append(piece);
  if (!piece.ends_with('\n')) out.append("\r\n");
  // Lines of blanks cannot be left in a cleaned text but at a record's end; they count for
  // nothing.
  int64_t lines = 0;
  size_t start = 0;
  while (start < piece.size()) {
    size_t end = piece.find('\n', start);
    if (end == std::string_view::npos) end = piece.size();
    if (!IsBlankPiece(piece.substr(start, end - start))) ++lines;
    start = end + 1;
  }
  return lines;
}

// For a text that ends inside a line: whether `last`, its last record, is cut short (see
// EndsInsideLastRecord).
bool IsCutShort(std::string_view text, const RegExpMatch& last) {
  // What follows the last record, less the line end of its last line.
  std::string_view rest = text.substr(last.offset + last.length);
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  // Nothing: the file ends in the record's last line. A line that continues a record: the file
  // ends in one of its further lines. A line of its own: a record of its own was cut.
  return rest.empty() || rest.front() == ' ' || rest.front() == '\t' || rest.front() == '&';
}

// The bytes one record line takes in the database: each byte above 127 becomes two in UTF-8.
int64_t StoredBytes(std::string_view line) {
  int64_t bytes = static_cast<int64_t>(line.size());
  for (const char c : line) bytes += static_cast<unsigned char>(c) >> 7;
  return bytes;
}

// A record the pattern found, and what of it is bound once it has been looked at.
struct FoundRecord {
  FoundRecord() = default;
  explicit FoundRecord(const RegExpMatch& found) : match(found) {}

  RegExpMatch match;
  bool looked_at = false;  // `lines` and `trunk` are the record's, views of the text
  SafeRecord lines;
  std::string_view trunk;
};

// The record pattern's search of a text, a batch of matches at a time, a batch ahead of the
// staging: the next batch is searched, and its records' lines and trunks looked for, on a thread
// of its own while the records of the one before are staged, so that a large file costs little
// more than its inserts. At most two batches wait,
// so the memory does not grow with the file. From its start to its end the search has the engine
// and reads the text, which must stay as it is. Where no thread can be started, each batch is
// searched when it is taken.
class SearchAhead {
 public:
  // Goes on from `next`, as RegExp::ExecuteFrom, `batch` matches at a time.
  SearchAhead(RegExp& regexp, std::string_view text, size_t next, size_t batch)
      : regexp_(regexp), text_(text), next_(next), batch_(batch) {
    try {
      thread_ = std::thread([this] { Search(); });
    } catch (const std::system_error&) {
      // No thread: the batches are searched in turn.
    }
  }
  // Stops the search, once the batch under way is done.
  ~SearchAhead() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SearchAhead(const SearchAhead&) = delete;
  SearchAhead& operator=(const SearchAhead&) = delete;

  // The next batch, in place of what `matches` held, and where the search goes on, past the
  // text's end once every match is found (then there is no next batch). Throws what the search
  // of the batch threw.
  size_t Take(std::vector<FoundRecord>& records) {
    if (!thread_.joinable()) {
      next_ = regexp_.ExecuteFrom(text_, next_, batch_, matches_);
      records.clear();
      for (const RegExpMatch& match : matches_) records.emplace_back(match);
      return next_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || failure_ != nullptr; });
    // The batches found before a failure come first.
    if (ready_.empty()) std::rethrow_exception(failure_);
    Batch& batch = ready_.front();
    records.swap(batch.records);
    const size_t next = batch.next;
    spare_ = std::move(batch.records);  // the batch given back, for its memory
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return next;
  }

 private:
  struct Batch {
    std::vector<FoundRecord> records;
    size_t next = 0;
  };
  static constexpr size_t kWaiting = 2;  // batches found and not yet taken, at most

  void Search() {
    size_t next = next_;
    while (next <= text_.size()) {
      Batch batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || ready_.size() < kWaiting; });
        if (stop_) return;
        batch.records = std::move(spare_);
      }
      try {
        next = batch.next = regexp_.ExecuteFrom(text_, next, batch_, matches_);
        LookAt(batch.records);
      } catch (...) {
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          failure_ = std::current_exception();
        }
        changed_.notify_all();
        return;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(std::move(batch));
      }
      changed_.notify_all();
    }
  }

  // The records of the matches found, each looked at; one whose lines lose a CR or a LF of
  // their own is left to the staging, whose scratch texts hold them.
  void LookAt(std::vector<FoundRecord>& records) {
    records.clear();
    for (const RegExpMatch& match : matches_) {
      FoundRecord& found = records.emplace_back(match);
      const std::string_view record = text_.substr(match.offset, match.length);
      found.lines = SafeRecordLines(record, scratch_);
      found.trunk = TrunkOf(record);
      found.looked_at = std::all_of(
          std::begin(found.lines.line), std::end(found.lines.line), [&](std::string_view line) {
            return line.empty() || (line.data() >= record.data() &&
                                    line.data() + line.size() <= record.data() + record.size());
          });
    }
  }

  RegExp& regexp_;
  const std::string_view text_;
  size_t next_;  // without a thread: where the search goes on
  const size_t batch_;
  std::vector<RegExpMatch> matches_;  // the search's, of the batch under way
  std::string scratch_[3];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> ready_;         // found, in their order
  std::vector<FoundRecord> spare_;  // a taken batch's memory, for the next one
  std::exception_ptr failure_;      // what the search threw; it ends there
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the others are made
};

// The CaptureHash of a file's content, for its ledger entry: for a large content made on a
// thread of its own while the records are staged, since it is only needed for the commit. The
// content must stay as it is until the hash is taken or the object is gone.
class HashAside {
 public:
  explicit HashAside(std::string_view content) : content_(content) {
    if (content.size() < kAsideFrom) return;
    try {
      thread_ = std::thread([this] {
        try {
          hash_ = CaptureHash(content_);
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread: the hash is made when it is taken.
    }
  }
  ~HashAside() { Wait(); }
  HashAside(const HashAside&) = delete;
  HashAside& operator=(const HashAside&) = delete;

  // Waits until the content is no longer read.
  void Wait() {
    if (thread_.joinable()) {
      thread_.join();
      done_ = true;
    }
  }
  // The hash; throws what making it threw.
  const std::string& Take() {
    Wait();
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    if (!done_) {
      hash_ = CaptureHash(content_);
      done_ = true;
    }
    return hash_;
  }

 private:
  // Below this a thread costs more than it saves.
  static constexpr size_t kAsideFrom = size_t{1} << 20;

  const std::string_view content_;
  std::string hash_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the others are made
};

// The staging of one pass, on the open connection and the pass's ledger. Its statements go with
// it, before the connection is closed.
class Staging {
 public:
  Staging(const CaptureSettings& settings, FileSystem& fs, RegExp& regexp, DatabaseConnection& db,
          Ledger& ledger, const char* procedure, CaptureReport& report)
      : settings_(settings),
        fs_(fs),
        regexp_(regexp),
        db_(db),
        ledger_(ledger),
        procedure_(procedure),
        report_(report),
        counts_(report.counts) {}

  // A staging that ends with an error leaves no transaction open. The file system reads a file
  // whole and closes it itself, also when the read fails, so an open transaction is all there
  // is to undo. Closing the connection rolls back as well, so a failure here changes nothing.
  ~Staging() {
    if (in_transaction_) {
      try {
        db_.Execute("ROLLBACK TRANSACTION", "rollback");
      } catch (const std::exception&) {
        // Nothing is lost: the connection's close rolls the transaction back.
      }
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The order of the durable steps of one capture file, and what a crash between two of them
  // leaves:
  //  1. The file is claimed: renamed within the data folder to its name with ".staging", and
  //     the rename made durable. A claim that fails leaves the file as it was and nothing
  //     staged. From here on no pass takes the file for a new one.
  //  2. Its records and its ledger entry (name, content hash and size) are committed in one
  //     transaction, made durable. A crash before the commit leaves the claimed file without
  //     an entry and nothing of it staged: the next pass stages it as usual.
  //  3. Unless the file grew since it was read, the claimed file is deleted, or moved into the
  //     backup folder (the move was made ready before step 2) and that folder synced, so the
  //     move is durable before step 4 can forget the file; a file that grew is kept whole
  //     in the reject folder. A crash before this is done leaves the claimed file with its
  //     entry: the next pass disposes of it without staging it again (or keeps it, grown).
  //  4. The entry is removed by the next pass, once the listing no longer shows its file and
  //     the data folder is synced, before that pass claims anything. A new file of the same
  //     name that meets the entry earlier is told apart by its content, and its commit
  //     replaces the entry. On Windows a deleted file that another process still holds open
  //     keeps its name until it is closed; its entry stays until then.
  // Every record is thus in the capture file or staged, never in neither and never in both.
  //
  // Each file is a unit of its own: what keeps one file from being staged is reported (event
  // 109, or 111 for a file kept in the reject folder) and the pass goes on with the next one.
  // Only a failure of the database or of the record pattern ends the ingestion.
  void Run() {
    ledger_.MakeTable();
    staged_files_ = std::make_unique<StagedFiles>(db_);
    if (settings_.backup_enabled) {
      // Held for the pass, every move going in through it; one removed since the start is made
      // again, and a link in its place (below the data folder) fails the pass.
      backup_ = fs_.OpenFolder(settings_.data_folder, settings_.backup_folder, true);
      CheckBackupFolder();
    }
    const std::vector<FileEntry> entries = fs_.ListFiles(settings_.data_folder);
    ForgetDisposedFiles(entries);
    // Files claimed by a pass that was cut short come first: they arrived before the others.
    for (const FileEntry& entry : entries) {
      if (UnclaimedName(entry.name)) TakeAlone(entry, true);
    }
    for (const FileEntry& entry : entries) {
      if (IsCaptureFileName(entry.name)) TakeAlone(entry, false);
    }
  }

 private:
  // Reports a file's failure (event 109) under the pass's procedure, the file as its subject.
  void Report(const std::string& description, const std::string& path) {
    report_.errors.Report(description, procedure_, path);
  }

  void CheckBackupFolder() {
    if (IsTheDataFolder(fs_, settings_.backup_folder, settings_.data_folder)) {
      throw Error(BackupFolderIsDataFolder(settings_.backup_folder, settings_.data_folder));
    }
  }

  // Takes one file, claimed already or not, as a unit of its own.
  void TakeAlone(const FileEntry& entry, bool claimed) {
    try {
      if (claimed) {
        TakeClaimed(entry);
      } else {
        TakeNew(entry);
      }
    } catch (const PassFailure&) {
      throw;
    } catch (const RefusedFileError& e) {
      // Not a regular file (also one swapped for a link or a FIFO since the listing), or too
      // large to hold: it is left alone, and the text says so.
      Report(e.what(), entry.path);
    } catch (const std::exception& e) {
      LeaveInPlace(entry.path, e.what());
    }
  }

  // Reports a file that stays where it is for the next pass, with the reason.
  void LeaveInPlace(const std::string& path, const std::string& reason) {
    Report("Capture file " + path + " was not staged: " + reason +
               "; it is left where it is and tried again at the next pass",
           path);
  }

  // Sets a file that no pass will ever take aside whole (PlaceAside), with event 111 that says
  // why and where; where it cannot go, it stays and is reported (event 109).
  void KeepAside(const std::string& path, const std::string& name, const std::string& reason) {
    std::string kept;
    try {
      kept = PlaceAside(path, name);
    } catch (const std::exception& e) {
      Report(path + " " + reason + "; it could not be set aside (" + e.what() +
                 "), is left where it is and is tried again at the next pass",
             path);
      return;
    }
    outcome_ = "set aside whole in " + kept + " (" + reason + ")";
    // Not one of `files_set_aside`, which counts the files whose text the pattern did not match.
    LogEvent(kTypeWarning, kEventSetAside,
             {path + " " + reason + "; it was set aside whole", "in " + kept});
  }

  // An entry named like a capture file that is not a regular file is left alone and reported;
  // the pass goes on with the others.
  bool RefusedByKind(const FileEntry& entry) {
    if (entry.kind == EntryKind::kFile) return false;
    Report(entry.path + (entry.kind == EntryKind::kLink
                             ? " is a symbolic link; it is not read"
                             : " is not a regular file (a FIFO, a device or a socket); it "
                               "is not read"),
           entry.path);
    return true;
  }

  // The site id of a name, or none (and the file kept in the reject folder) when its site part
  // is not one.
  std::optional<int32_t> SiteOrReject(const FileEntry& entry, const std::string& name) {
    const std::optional<int32_t> site = SiteIdOf(name);
    if (!site) {
      KeepAside(entry.path, entry.name,
                "is named like a capture file, but the part of its name before the first "
                "\"_\", \"" +
                    name.substr(0, name.find('_')) +
                    "\", is not a site id (digits only, at most 2147483647)");
    }
    return site;
  }

  void TakeClaimed(const FileEntry& entry) {
    if (RefusedByKind(entry)) return;
    const std::string name(*UnclaimedName(entry.name));
    outcome_.clear();
    const int64_t staged_before = counts_.records_staged;
    const int64_t errors_before = report_.errors.count();
    const std::optional<int32_t> site = SiteOrReject(entry, name);
    if (site) ProcessClaimed({name, entry.path, entry.name}, *site, false);
    // What became of a file that a pass cut short left claimed, for the pass's summary.
    std::string settled = entry.name;
    const int64_t staged = counts_.records_staged - staged_before;
    if (report_.errors.count() > errors_before) {
      settled += " left as it is, for the next pass (see its error)";
    } else if (staged > 0) {
      settled += ": " + std::to_string(staged) + (staged == 1 ? " record" : " records") +
                 " staged, then the file " + outcome_;
    } else if (!outcome_.empty()) {
      settled += ": " + outcome_;
    } else {
      settled += ": nothing to stage";
    }
    report_.settled.push_back(std::move(settled));
  }

  void TakeNew(const FileEntry& entry) {
    if (RefusedByKind(entry)) return;
    const std::optional<int32_t> site = SiteOrReject(entry, entry.name);
    if (!site) return;
    if (!fs_.NameFits(settings_.data_folder, ClaimedName(entry.name))) {
      KeepAside(entry.path, entry.name,
                "cannot be staged: its name of " + std::to_string(entry.name.size()) +
                    " bytes is too long to be claimed as " + ClaimedName("<name>"));
      return;
    }
    if (entry.size > settings_.max_file_size) {
      Report(entry.path + " is " + std::to_string(entry.size) + " bytes long, more than the " +
                 std::to_string(settings_.max_file_size) +
                 " bytes a pass reads from one file; it is not read",
             entry.path);
      return;
    }
    std::optional<ClaimedFile> file = Claim(entry);
    if (file) ProcessClaimed(*file, *site, true);
  }

  // Removes the entries of claimed files that are gone: their disposal is done. The data folder
  // is synced first, so that no disposal that a power cut could undo loses its entry. This is
  // housekeeping that the next pass repeats: an entry that cannot be removed now (another
  // program reading the database, a read-only database) stays, and a new file that meets it is
  // told apart by its content.
  void ForgetDisposedFiles(const std::vector<FileEntry>& entries) {
    bool synced = false;
    const std::vector<std::string> names =
        ForThePass([&] { return ledger_.Names(kLedgerCapture); });
    for (const std::string& name : names) {
      const bool present = std::any_of(entries.begin(), entries.end(),
                                       [&](const FileEntry& e) { return e.name == name; });
      if (present) continue;
      try {
        if (!synced) {
          fs_.SyncFolder(settings_.data_folder);
          synced = true;
        }
        ledger_.Remove(kLedgerCapture, name);
      } catch (const std::exception&) {
        // Nothing is lost: the entry stays until a later pass removes it, and a new file of
        // the name is told apart by its content.
      }
    }
  }

  // Claims a file; none when it is gone since the listing (taken by another program), which
  // is no failure.
  std::optional<ClaimedFile> Claim(const FileEntry& entry) {
    ClaimedFile file{entry.name, {}, ClaimedName(entry.name)};
    file.path = fs_.BuildPath(settings_.data_folder, file.claimed_name);
    try {
      fs_.RenameFile(entry.path, file.claimed_name);
    } catch (const std::exception&) {
      if (!fs_.FileExists(entry.path)) return std::nullopt;
      throw;
    }
    // The claim must survive a power cut before its entry is committed: a claim undone under a
    // committed entry would have the file staged again.
    fs_.SyncFolder(settings_.data_folder);
    return file;
  }

  // Puts a claimed file back under its own name, after a failure before anything of it was
  // committed; one that cannot go back stays claimed and is staged by the next pass. Returns
  // whether it went back.
  bool Unclaim(const ClaimedFile& file) {
    try {
      fs_.RenameFile(file.path, file.name);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void ProcessClaimed(const ClaimedFile& file, int32_t site_id, bool new_claim) {
    std::unique_ptr<PreparedMove> move;
    std::string content;
    int64_t read = 0;  // the bytes read, before the text is cleaned in place
    bool committed = false;
    bool set_aside_whole = false;
    try {
      move = PrepareDisposal(file);
      content = ReadClaimed(file);
      read = static_cast<int64_t>(content.size());
      const std::optional<std::string> entry =
          ForThePass([&] { return ledger_.HashOf(kLedgerCapture, file.claimed_name); });
      if (entry && IsHashOf(*entry, content)) {
        // Committed by a pass cut short: only its disposal is left, and the name of its
        // unmatched text's reject file if that pass did not give it.
        committed = true;
        NameUnmatchedText(file, CountOfUnmatchedText(file));
      } else if (const std::optional<int64_t> staged =
                     entry ? GrownSince(*entry, content) : std::nullopt) {
        // Committed by a pass cut short, and grown since it was read.
        move.reset();
        KeepGrown(file, *staged, read);
        return;
      } else {
        // A new file, also under a name whose entry is another content's.
        HashAside hash(content);
        set_aside_whole = StageFile(file, site_id, content, hash, committed);
      }
    } catch (const NeverStagedError& e) {
      // Nothing of it is staged. A file claimed by this pass goes from its own name.
      move.reset();
      const std::string path = new_claim && Unclaim(file) ? DataPath(file) : file.path;
      KeepAside(path, file.name, e.what());
      return;
    } catch (const std::bad_alloc&) {
      if (new_claim && !committed) Unclaim(file);
      throw Error("not enough memory to stage " + file.path + " (" + std::to_string(read) +
                  " bytes)");
    } catch (const PassFailure&) {
      // Nothing of the file is committed while its commit was not sent; an open transaction
      // is rolled back on the error path.
      if (new_claim && !committed) Unclaim(file);
      throw;
    } catch (const std::exception& e) {
      if (!committed) {
        if (new_claim) Unclaim(file);
        throw;
      }
      // A step after the commit (naming its unmatched text's reject file): the file stays
      // claimed with its entry, and the next pass finishes it without staging it again.
      Report("Capture file " + file.path + " was staged, but " + e.what() +
                 "; the next pass finishes it without staging its records again",
             file.path);
      return;
    }
    ++counts_.files_read;
    try {
      if (set_aside_whole) {
        // Dropped unfinished, the move into the backup folder leaves nothing behind.
        move.reset();
        SetAsideWhole(file);
        return;
      }
      DisposeOrKeep(file, std::move(move), read, committed);
    } catch (const std::exception& e) {
      Report("Capture file " + file.path + " could not be disposed of: " + e.what() +
                 (committed ? "; its records are staged, and the next pass disposes of "
                              "it without staging them again"
                            : "; it had no records, and the next pass tries again"),
             file.path);
    }
  }

  std::string ReadClaimed(const ClaimedFile& file) {
    return fs_.ReadPlacedFile(file.path, settings_.max_file_size);
  }

  std::string DataPath(const ClaimedFile& file) {
    return fs_.BuildPath(settings_.data_folder, file.name);
  }

  // The bytes that an entry of other content says were staged, when the content is the entered
  // content with more after it: the file grew after its commit.
  static std::optional<int64_t> GrownSince(const std::string& entry, std::string_view content) {
    const std::optional<int64_t> size = EnteredSize(entry);
    if (!size || *size >= static_cast<int64_t>(content.size())) return std::nullopt;
    if (!IsHashOf(entry, content.substr(0, static_cast<size_t>(*size)))) return std::nullopt;
    return size;
  }

  // A file that grew after it was claimed was written against the rule that a capture file is
  // complete once it has its name. The records of what was read are staged; the rest is kept
  // with them, whole, in the reject folder, and the event says which bytes were not staged.
  void KeepGrown(const ClaimedFile& file, int64_t staged, int64_t size) {
    KeepAside(file.path, file.name,
              "grew after it was claimed: its first " + std::to_string(staged) +
                  " bytes were staged, bytes " + std::to_string(staged + 1) + " to " +
                  std::to_string(size) + " (" + std::to_string(size - staged) + " bytes) were not");
  }

  // Disposes of a file whose records are staged (`committed`) or that had none, unless it grew
  // since it was read: then a file with staged records is kept in the reject folder, and one
  // without is put back under its name, to be read whole by the next pass.
  void DisposeOrKeep(const ClaimedFile& file, std::unique_ptr<PreparedMove> move, int64_t read,
                     bool committed) {
    const int64_t size = fs_.FileSize(file.path);
    if (size > read) {
      move.reset();
      if (committed) {
        KeepGrown(file, read, size);
      } else {
        outcome_ = Unclaim(file) ? "put back under its name (it grew), to be read whole"
                                 : "left claimed (it grew), to be read whole";
      }
      return;
    }
    if (move == nullptr) {
      fs_.RemoveFile(file.path);
      outcome_ = committed ? "deleted" : "deleted (it held no record)";
    } else {
      outcome_ = "moved into the backup folder";
      move->Complete();
      // The next pass removes the file's ledger entry once the data folder, synced, no longer
      // shows it; the file's entry in the backup folder must be as durable by then, or a power
      // cut could leave the file in neither folder.
      backup_->Sync();
    }
  }

  // Stages the records of a claimed file with its ledger entry in one transaction. `committed`
  // is set once the commit was sent: from then on the records may be staged. Returns true for
  // a file with text in which the pattern matched no record, which is to be set aside whole.
  //
  // The text between the records that the pattern did not match is written to its reject file
  // under the temporary name, and made durable, before the commit: a crash before the commit
  // leaves the records unstaged and the next pass writes the same file again over it; a crash
  // after it leaves the ledger entry, and the next pass names the file before it disposes of
  // the capture file. So the text is kept once, and before its capture file goes.
  bool StageFile(const ClaimedFile& file, int32_t site_id, std::string& content, HashAside& hash,
                 bool& committed) {
    SetPatternOnce();
    unmatched_.clear();
    int64_t unmatched_lines = 0;
    // The records are staged as the pattern finds them, a batch at a time, within the file's one
    // transaction: a file's matches never take more memory than a batch, whatever its size.
    // `next` is where the search goes on, past the text's end once every match is found.
    size_t next = 0;
    bool inside_a_line = false;
    // A reject file fed back has its records as they were staged; its text is read as it
    // stands, before any cleaning, so that an empty line 2 stays one.
    const bool refeed = IsRejectFileText(content);
    if (refeed) {
      unmatched_lines = ReadRejectFileText(content, regexp_, refed_, matches_, unmatched_);
      next = refed_.size() + 1;
    } else {
      // Asked before the cleaning, which takes a lone CR (a line cut between its CR and LF).
      inside_a_line = EndsInsideALine(content);
      // The hash is of the text as it was read.
      RemoveNulsAndBlankLines(content, [&] { hash.Wait(); });
      next = regexp_.ExecuteFrom(content, 0, kMatchBatch, matches_);
    }
    const std::string_view text = refeed ? std::string_view(refed_) : std::string_view(content);
    // The last record of a text that ends inside it is cut short: it stays with the unmatched
    // text, never staged.
    const auto cut_short = [&](const RegExpMatch& last) {
      return inside_a_line && IsCutShort(text, last);
    };
    const bool found_all = next > text.size();
    if (matches_.empty() || (found_all && matches_.size() == 1 && cut_short(matches_[0]))) {
      // A file without a record goes whole; its text is not copied.
      const bool blank =
          text.find_first_not_of(" \r\n") == std::string::npos && unmatched_lines == 0;
      if (blank) ++counts_.files_without_records;
      return !blank;
    }

    ForThePass([&] {
      if (!insert_) insert_ = db_.Prepare(kInsertSql, "insert");
      longest_ = db_.LongestValue();
      db_.Execute("BEGIN TRANSACTION", "begin");
    });
    in_transaction_ = true;
    content_base_ = text.data();
    int64_t staged = 0;
    const std::string* entry_hash = nullptr;  // of the text as it was read
    try {
      size_t covered = 0;  // the end of the text that the records staged so far cover
      const auto stage = [&](const FoundRecord& found) {
        const RegExpMatch& match = found.match;
        if (!refeed) {
          unmatched_lines += AppendUnmatchedPiece(text, covered, match.offset, unmatched_);
        }
        covered = std::max(covered, match.offset + match.length);
        StageRecord(site_id, text.substr(match.offset, match.length), found);
        ++staged;
      };
      found_.clear();
      for (const RegExpMatch& match : matches_) found_.emplace_back(match);
      // The last match found waits until the search has gone past it: only the text's last
      // record can be cut short.
      std::optional<FoundRecord> held;
      std::optional<SearchAhead> ahead;  // once a text holds more than one batch
      while (true) {
        if (!found_.empty()) {
          if (held) stage(*held);
          for (size_t i = 0; i + 1 < found_.size(); ++i) stage(found_[i]);
          held = found_.back();
        }
        if (next > text.size()) break;
        if (!ahead) ahead.emplace(regexp_, text, next, kMatchBatch);
        next = ahead->Take(found_);
      }
      if (held && !cut_short(held->match)) stage(*held);
      if (!refeed) unmatched_lines += AppendUnmatchedPiece(text, covered, text.size(), unmatched_);
      // The unmatched text is durable under its temporary name before the commit below.
      if (unmatched_lines > 0) WriteUnmatchedText(file, unmatched_lines);
      entry_hash = &hash.Take();
    } catch (const std::exception&) {
      // Nothing of the file stays staged: a record longer than the database takes (the file is
      // set aside whole, its unmatched text with it), a search that gave up, an unmatched text
      // that could not be written, or a failure of the database.
      AbandonFile(file, unmatched_lines);
      throw;
    }
    CommitFile(file, staged, *entry_hash, committed);
    NameUnmatchedText(file, unmatched_lines);
    return false;
  }

  // Sets the record pattern on the engine before the first file. A pattern that does not
  // compile is no one file's failure: its first use, on no text, tells.
  void SetPatternOnce() {
    if (pattern_set_) return;
    ForThePass([&] {
      regexp_.SetPattern(settings_.record_pattern);
      regexp_.Execute({}, matches_);
    });
    pattern_set_ = true;
  }

  // Rolls back the transaction of a file whose staging failed; a reject file of its unmatched
  // text written in part goes with the rows.
  void AbandonFile(const ClaimedFile& file, int64_t unmatched_lines) {
    ForThePass([&] { db_.Execute("ROLLBACK TRANSACTION", "rollback"); });
    in_transaction_ = false;
    if (unmatched_lines > 0 && !settings_.reject_folder.empty()) {
      try {
        fs_.RemoveFile(UnmatchedTextTempPath(file));
      } catch (const std::exception&) {
        // Nothing is lost: the text goes with the file set aside whole, and a ".rej.tmp"
        // left behind has no committed rows; the next pass writes it again.
      }
    }
  }

  // Commits a file's `staged` rows with its origin and its ledger entry, and makes the commit
  // durable; `committed` is set just before the commit is sent.
  void CommitFile(const ClaimedFile& file, int64_t staged, const std::string& hash,
                  bool& committed) {
    ForThePass([&] {
      staged_files_->Add(file.name, staged, settings_.pass_start_unix_ms);
      ledger_.Add(kLedgerCapture, file.claimed_name, hash);
      committed = true;
      db_.Execute("COMMIT", "commit");
    });
    in_transaction_ = false;
    counts_.records_staged += staged;
    // The rollback journal is deleted on commit without a sync of its folder; a power cut could
    // bring it back and undo the commit. The capture file goes only once the commit is durable.
    fs_.SyncFolder(fs_.ParentFolder(db_.DatabasePath()));
  }

  // The reject file of a capture file's unmatched text, while it waits for the records' commit.
  std::string UnmatchedTextTempPath(const ClaimedFile& file) {
    return fs_.BuildPath(settings_.reject_folder, UnmatchedTextTempName(file.name));
  }

  // Writes the header and the unmatched text under the reject file's temporary name, durable.
  // Without a reject folder the text is only counted and reported.
  void WriteUnmatchedText(const ClaimedFile& file, int64_t lines) {
    if (settings_.reject_folder.empty()) return;
    EnsureRejectFolder();
    std::string text = UnmatchedTextHeader(file.name, lines);
    text += "\r\n";
    text += unmatched_;
    fs_.ReplaceFileContents(UnmatchedTextTempPath(file), text, false);
    fs_.SyncFolder(settings_.reject_folder);
  }

  // The number of unmatched lines in the reject file that a pass cut short after its commit
  // left under the temporary name; 0 when there is none.
  int64_t CountOfUnmatchedText(const ClaimedFile& file) {
    if (settings_.reject_folder.empty()) return 0;
    const std::string path = UnmatchedTextTempPath(file);
    if (!fs_.FileExists(path)) return 0;
    const std::string text = fs_.ReadAll(path);
    const std::string prefix = "; " + file.name + ": ";
    if (!text.starts_with(prefix)) return 0;
    int64_t lines = 0;
    for (size_t i = prefix.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      lines = lines * 10 + (text[i] - '0');
    }
    return lines > 0 ? lines : 1;
  }

  // Once the records are committed: gives the unmatched text's reject file its name, counts its
  // lines and reports them. Nothing for a file without unmatched text.
  void NameUnmatchedText(const ClaimedFile& file, int64_t lines) {
    if (lines <= 0) return;
    std::string where = "no file (RejectFolder is empty)";
    if (!settings_.reject_folder.empty()) {
      const std::string name = FreeName(settings_.reject_folder, file.name, kRejectSuffix);
      fs_.RenameFile(UnmatchedTextTempPath(file), name);
      fs_.SyncFolder(settings_.reject_folder);
      where = fs_.BuildPath(settings_.reject_folder, name);
    }
    counts_.unmatched_lines += lines;
    LogEvent(kTypeWarning, kEventSetAside,
             {std::to_string(lines) + (lines == 1 ? " line of " : " lines of ") + file.name +
              (lines == 1 ? " was not matched by the record pattern and was set aside in "
                          : " were not matched by the record pattern and were set aside in ") +
              where});
  }

  // Moves a claimed file with text but no record into the reject folder under its own name (a
  // free name when that is taken), or, without a reject folder of its own (none, or the data
  // folder itself), renames it within the data folder to "<name>.rej", which is no capture
  // file's name; made durable before it is reported.
  void SetAsideWhole(const ClaimedFile& file) {
    const std::string path = PlaceAside(file.path, file.name);
    outcome_ = "set aside whole in " + path + " (no record matched the record pattern)";
    ++counts_.files_without_records;
    ++counts_.files_set_aside;
    LogEvent(kTypeWarning, kEventSetAside,
             {"no record of " + file.name + " matched the record pattern; it was set aside whole",
              "in " + path});
  }

  // Sets a file of the data folder aside whole, `name` being its name as a capture file: moved
  // into the reject folder under that name (a free name when it is taken), or without a reject
  // folder of its own (none, or the data folder itself) renamed within the data folder to
  // "<name>.rej", which is no capture file's name; made durable. Returns where it went.
  std::string PlaceAside(const std::string& path, const std::string& name) {
    std::string placed;
    if (settings_.reject_folder.empty() ||
        (fs_.FolderExists(settings_.reject_folder) &&
         IsTheDataFolder(fs_, settings_.reject_folder, settings_.data_folder))) {
      const std::string free_name = FreeName(settings_.data_folder, name, kRejectSuffix);
      fs_.RenameFile(path, free_name);
      placed = fs_.BuildPath(settings_.data_folder, free_name);
    } else {
      placed = MoveIntoRejectFolder(fs_, path, name, settings_.reject_folder);
      fs_.SyncFolder(settings_.reject_folder);
    }
    fs_.SyncFolder(settings_.data_folder);
    return placed;
  }

  // A reject folder removed since the start is made again.
  void EnsureRejectFolder() {
    if (!fs_.FolderExists(settings_.reject_folder)) fs_.CreateFolder(settings_.reject_folder);
  }

  // `stem` and `suffix`, or when an entry of that name is there, the first free copy's name
  // (CopyName: `stem` ".2" `suffix`, ".3" and so on).
  std::string FreeName(const std::string& folder, const std::string& stem,
                       std::string_view suffix) {
    std::optional<std::string> name = FreeCopyName(
        [&](const std::string& copy) { return fs_.FileExists(fs_.BuildPath(folder, copy)); }, stem,
        suffix);
    if (!name) throw Error("no free name for " + CopyName(stem, 1, suffix) + " in " + folder);
    return *name;
  }

  // The values are bound as views, not copied: they point into `content` or into a line's own
  // scratch text, and both stay as they are until the insert has run. A record whose lines are
  // longer than the database takes is refused by its size before anything of it is bound.
  void StageRecord(int32_t site_id, std::string_view record, const FoundRecord& found) {
    const SafeRecord& lines =
        found.looked_at ? found.lines : (own_lines_ = SafeRecordLines(record, scratch_));
    const std::string_view trunk = found.looked_at ? found.trunk : TrunkOf(record);
    const std::string_view(&safe)[3] = lines.line;
    int64_t bytes = kRowOverhead;
    for (const std::string_view line : safe) bytes += static_cast<int64_t>(line.size());
    // Each byte takes at most two in the database, so only a record near the bound is counted.
    if (2 * bytes > longest_) {
      int64_t stored = kRowOverhead;
      for (const std::string_view line : safe) stored += StoredBytes(line);
      if (stored > longest_) {
        throw NeverStagedError("cannot be staged: a record of " + std::to_string(stored) +
                               " bytes at byte " +
                               std::to_string(record.data() - content_base_ + 1) +
                               " of its cleaned text is longer than the " +
                               std::to_string(longest_) + " bytes the database takes in a row");
      }
    }
    ForThePass([&] {
      insert_->BindInt(1, site_id);
      // The trunk is digits only; the prefix and the lines are ASCII when the record is.
      insert_->BindAsciiView(3, trunk);
      if (lines.ascii) {
        insert_->BindAsciiView(2, record.substr(0, 1));
        for (int i = 0; i < 3; ++i) insert_->BindAsciiView(4 + i, safe[i]);
      } else {
        insert_->BindTextView(2, record.substr(0, 1));
        for (int i = 0; i < 3; ++i) insert_->BindTextView(4 + i, safe[i]);
      }
      insert_->Step();
    });
  }

  // The move into the backup folder under the file's own name, ready to complete; none when
  // files are deleted. Made ready before the commit, so that a backup disk without room fails
  // the file while nothing of it is staged.
  std::unique_ptr<PreparedMove> PrepareDisposal(const ClaimedFile& file) {
    if (!settings_.backup_enabled) return nullptr;
    if (backup_->FileExists(file.name)) backup_->RemoveFile(file.name);
    return backup_->PrepareMoveIn(file.path, file.name);
  }

  // What a row takes beyond its three lines: the site id, the prefix, the trunk and the
  // record's header, well within this.
  static constexpr int64_t kRowOverhead = 64;

  const CaptureSettings& settings_;
  FileSystem& fs_;
  RegExp& regexp_;
  DatabaseConnection& db_;
  Ledger& ledger_;
  const char* procedure_;
  // What the staging did; counts_ is its counts.
  CaptureReport& report_;
  CaptureCounts& counts_;
  // What became of the file being taken, once it is disposed of or set aside.
  std::string outcome_;
  bool in_transaction_ = false;
  bool pattern_set_ = false;
  int64_t longest_ = 0;
  const char* content_base_ = nullptr;  // of the text whose records are staged
  std::unique_ptr<StagedFiles> staged_files_;
  // The backup folder, held open for the pass when processed files are moved there.
  std::unique_ptr<Folder> backup_;
  std::unique_ptr<Statement> insert_;
  // How many matches the pattern is asked for at a time.
  static constexpr size_t kMatchBatch = 4096;
  std::vector<RegExpMatch> matches_;  // the first batch of a text
  std::vector<FoundRecord> found_;    // the batch being staged
  std::string scratch_[3];            // per line, as the insert holds all three lines at once
  SafeRecord own_lines_;              // of a record not looked at before
  std::string unmatched_;             // the current file's unmatched text
  std::string refed_;                 // the records of a reject file fed back, joined
};

}  // namespace

std::string_view MakeItSafe(std::string_view value, std::string& scratch) {
  if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    scratch.clear();
    for (const char c : value) {
      if (c != '\r' && c != '\n') scratch += c;
    }
    value = scratch;
  }
  // Only the space is a blank of a stored line; a tab at either end stays.
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

namespace {

bool IsDigitAt(std::string_view text, size_t at) { return text[at] >= '0' && text[at] <= '9'; }

// "[AT]######" at `at`: a trunk identifier.
bool IsTrunkIdAt(std::string_view text, size_t at) {
  if (text[at] != 'A' && text[at] != 'T') return false;
  for (size_t i = at + 1; i <= at + kTrunkLength; ++i) {
    if (!IsDigitAt(text, i)) return false;
  }
  return true;
}

}  // namespace

std::string_view TrunkOf(std::string_view record) {
  if (record.size() < kLayoutWidth) return {};
  // What the three layouts share: "? ### ## " and a blank at 16.
  if (record[1] != ' ' || !IsDigitAt(record, 2) || !IsDigitAt(record, 3) || !IsDigitAt(record, 4) ||
      record[5] != ' ' || !IsDigitAt(record, 6) || !IsDigitAt(record, 7) || record[8] != ' ' ||
      record[16] != ' ') {
    return {};
  }
  const bool first_is_trunk = IsTrunkIdAt(record, 9);
  const bool second_is_trunk = IsTrunkIdAt(record, 17);
  if (first_is_trunk && second_is_trunk) return record.substr(10, kTrunkLength);
  if (second_is_trunk) return record.substr(18, kTrunkLength);
  if (first_is_trunk) return record.substr(10, kTrunkLength);
  return {};
}

void RemoveNulsAndBlankLines(std::string& text) {
  RemoveNulsAndBlankLines(text, [] {});
}

void RemoveNulsAndBlankLines(std::string& text, const std::function<void()>& before_change) {
  bool changing = false;
  const auto change = [&] {
    if (!changing) before_change();
    changing = true;
  };
  // Most files hold no NUL: the search for one is all they cost.
  if (text.find('\0') != std::string::npos) {
    change();
    std::erase(text, '\0');
  }
  // A blank line ends in a CR LF with nothing but spaces between it and the start of its line,
  // so only a CR LF needs a look (backwards, over the spaces before it), and the text between
  // two blank lines moves in one piece. The CRs are found with memchr, many times faster than a
  // look at every byte (bench/capture_bench.cc times it).
  const std::string_view view = text;
  char* const bytes = text.data();
  size_t kept = 0;     // where the text not yet moved starts: a line start, after a blank line
  size_t written = 0;  // where it goes
  size_t cr = 0;
  while ((cr = view.find('\r', cr)) != std::string_view::npos) {
    const size_t after = cr + 1;
    if (after == view.size() || view[after] != '\n') {
      cr = after;
      continue;
    }
    size_t start = cr;
    while (start > kept && view[start - 1] == ' ') --start;
    // A line starts at `kept`, and after every LF or CR before the spaces: a CR that spaces or
    // this CR follow has no LF after it.
    if (start == kept || view[start - 1] == '\n' || view[start - 1] == '\r') {
      change();
      if (written != kept) std::memmove(bytes + written, bytes + kept, start - kept);
      written += start - kept;
      kept = after + 1;
    }
    cr = after + 1;
  }
  if (written != kept) std::memmove(bytes + written, bytes + kept, view.size() - kept);
  text.resize(written + view.size() - kept);
}

bool EndsInsideALine(std::string_view text) {
  const size_t last = text.find_last_not_of(std::string_view("\0 \t\f\v", 5));
  return last != std::string_view::npos && text[last] != '\n' && text[last] != '\r';
}

bool EndsInsideLastRecord(std::string_view text, const std::vector<RegExpMatch>& matches) {
  return !matches.empty() && IsCutShort(text, matches.back());
}

int64_t AppendUnmatchedText(std::string_view text, const std::vector<RegExpMatch>& matches,
                            std::string& out) {
  int64_t lines = 0;
  size_t from = 0;
  for (const RegExpMatch& match : matches) {
    lines += AppendUnmatchedPiece(text, from, match.offset, out);
    from = std::max(from, match.offset + match.length);
  }
  return lines + AppendUnmatchedPiece(text, from, text.size(), out);
}

namespace {

constexpr std::string_view kUnmatchedHeaderEnd = " not matched by the record pattern";

bool IsRecordHeader(std::string_view line) {
  constexpr std::string_view kRow = "; row ";
  return line.starts_with(kRow) && line.size() > kRow.size() && IsDigitAt(line, kRow.size());
}

bool IsUnmatchedHeader(std::string_view line) {
  if (!line.starts_with("; ") || !line.ends_with(kUnmatchedHeaderEnd)) return false;
  std::string_view rest = line.substr(0, line.size() - kUnmatchedHeaderEnd.size());
  // "1 line" since the count is written in the singular too; "1 lines" as it once was.
  if (rest.ends_with(" lines")) {
    rest.remove_suffix(6);
  } else if (rest.ends_with(" line")) {
    rest.remove_suffix(5);
  } else {
    return false;
  }
  const size_t colon = rest.rfind(": ");
  if (colon == std::string_view::npos || colon + 2 == rest.size()) return false;
  for (size_t i = colon + 2; i < rest.size(); ++i) {
    if (!IsDigitAt(rest, i)) return false;
  }
  return true;
}

}  // namespace

bool IsRejectHeader(std::string_view line) {
  return IsRecordHeader(line) || IsUnmatchedHeader(line);
}

bool IsRejectFileText(std::string_view text) {
  const size_t end = text.find("\r\n");
  return end != std::string_view::npos && IsRejectHeader(text.substr(0, end));
}

int64_t ReadRejectFileText(std::string_view text, RegExp& regexp, std::string& records,
                           std::vector<RegExpMatch>& matches, std::string& unmatched) {
  records.clear();
  matches.clear();
  int64_t unmatched_lines = 0;
  std::vector<RegExpMatch> found;
  std::string piece;
  // A piece runs from the line after its header to the next header or the end.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view header = text.substr(at, end - at);
    size_t next = end + 2 > text.size() ? text.size() : end + 2;
    std::vector<std::string_view> lines;
    while (next < text.size()) {
      size_t line_end = text.find("\r\n", next);
      if (line_end == std::string_view::npos) line_end = text.size();
      const std::string_view line = text.substr(next, line_end - next);
      if (IsRejectHeader(line)) break;
      lines.push_back(line);
      next = line_end + 2 > text.size() ? text.size() : line_end + 2;
    }
    if (IsRecordHeader(header) && !lines.empty() && lines.size() <= 3) {
      // A record as it was staged: its lines as they stand.
      const size_t offset = records.size();
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) records += "\r\n";
        records += lines[i];
      }
      matches.push_back({offset, records.size() - offset});
      records += "\r\n";
    } else {
      // The text of a capture file (also the text after a header this version does not know):
      // through the record pattern, as a capture file's text goes.
      piece.clear();
      for (const std::string_view line : lines) {
        piece += line;
        piece += "\r\n";
      }
      RemoveNulsAndBlankLines(piece);
      regexp.Execute(piece, found);
      unmatched_lines += AppendUnmatchedText(piece, found, unmatched);
      for (const RegExpMatch& match : found) {
        const size_t offset = records.size();
        records.append(piece, match.offset, match.length);
        matches.push_back({offset, match.length});
        records += "\r\n";
      }
    }
    at = next;
  }
  return unmatched_lines;
}

std::string RefeedRejectFile(FileSystem& fs, const std::string& path,
                             const std::string& data_folder, const std::string& stamp) {
  const std::string content = fs.ReadAll(path);
  if (!IsRejectFileText(content)) {
    throw Error(path +
                " is not a reject file: its first line is no \"; row ...\" header and "
                "no header of unmatched text");
  }
  const std::string file_name = path.substr(path.find_last_of("/\\") + 1);
  const std::optional<int32_t> site = SiteIdOf(file_name);
  if (!site) {
    throw Error(path +
                " does not name its site: a reject file's name starts with the site's "
                "number and \"_\"");
  }
  const std::string site_text = std::to_string(*site);
  std::string free = stamp;
  std::string capture_name;
  for (int tries = 0;; ++tries) {
    capture_name = RefeedName(site_text, free);
    if (!fs.FileExists(fs.BuildPath(data_folder, capture_name)) &&
        !fs.FileExists(fs.BuildPath(data_folder, ClaimedName(capture_name)))) {
      break;
    }
    if (tries > 1000) throw Error("no free name for a re-fed file in " + data_folder);
    free = NextStamp(free);
  }
  const std::string temp = fs.BuildPath(data_folder, RefeedTempName(capture_name));
  fs.ReplaceFileContents(temp, content, false);
  fs.SyncFolder(data_folder);
  fs.RenameFile(path, RefedName(file_name));
  fs.SyncFolder(fs.ParentFolder(path));
  fs.RenameFile(temp, capture_name);
  fs.SyncFolder(data_folder);
  return fs.BuildPath(data_folder, capture_name);
}

std::string UnmatchedTextHeader(const std::string& file_name, int64_t lines) {
  return "; " + file_name + ": " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         " not matched by the record pattern";
}

int64_t MaxCaptureFileSize(int64_t physical_memory, int64_t memory_limit) {
  int64_t memory = physical_memory;
  if (memory_limit > 0 && (memory <= 0 || memory_limit < memory)) memory = memory_limit;
  if (memory <= 0) return int64_t{256} << 20;
  return memory / 8;
}

RecordLines SplitRecord(std::string_view record) {
  RecordLines lines;
  for (int i = 0; i < 3; ++i) {
    const size_t end = record.find("\r\n");
    if (end == std::string_view::npos) {
      lines.line[i] = record;
      break;
    }
    lines.line[i] = record.substr(0, end);
    record.remove_prefix(end + 2);
  }
  return lines;
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fu;

// The top bit of each byte of `word` that is 0, and of no other: no carry crosses a byte.
uint64_t ZeroBytes(uint64_t word) { return ~(((word & kLowBits) + kLowBits) | word | kLowBits); }

// The top bit of each byte of `word` that is a CR or a LF.
uint64_t LineEndBytes(uint64_t word) {
  return ZeroBytes(word ^ (kEveryByte * '\r')) | ZeroBytes(word ^ (kEveryByte * '\n'));
}

// The text without blanks at either end, as MakeItSafe trims it.
std::string_view TrimBlanks(std::string_view value) {
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

}  // namespace

SafeRecord SafeRecordLines(std::string_view record, std::string (&scratch)[3]) {
  SafeRecord safe;
  const char* const bytes = record.data();
  const size_t size = record.size();
  uint64_t any = 0;  // every byte looked at, ORed
  int line = 0;
  size_t start = 0;   // of the current line
  size_t next = 0;    // the first byte not yet taken for a line end
  bool lone = false;  // the current line holds a CR or a LF that ends no line
  bool done = false;  // the third line has ended
  for (size_t at = 0; at < size && !done; at += 8) {
    // The first byte in the lowest bits; past the end, bytes of 0.
    uint64_t word = 0;
    if (at + 8 <= size) {
      std::memcpy(&word, bytes + at, 8);
      if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    } else {
      for (size_t i = at; i < size; ++i) {
        word |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i - at));
      }
    }
    any |= word;
    for (uint64_t ends = LineEndBytes(word); ends != 0; ends &= ends - 1) {
      const size_t end = at + static_cast<size_t>(std::countr_zero(ends)) / 8;
      if (end < next) continue;  // the LF of a CR LF already taken
      if (bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n') {
        const std::string_view text = record.substr(start, end - start);
        safe.line[line] = lone ? MakeItSafe(text, scratch[line]) : TrimBlanks(text);
        start = next = end + 2;
        lone = false;
        if (++line == 3) {
          done = true;
          break;
        }
      } else {
        lone = true;
      }
    }
  }
  if (!done) {
    const std::string_view text = record.substr(start);
    safe.line[line] = lone ? MakeItSafe(text, scratch[line]) : TrimBlanks(text);
  }
  // Every byte up to the third line's end was looked at: the prefix and the lines among them.
  safe.ascii = (any & ~kLowBits) == 0;
  return safe;
}

Status StageCaptureFiles(const CaptureSettings& settings, FileSystem& file_system, RegExp& regexp,
                         DatabaseConnection& database, Ledger& ledger, const char* procedure,
                         CaptureReport& report) {
  // The boundary of the ingestion: the failure that ends it leaves Run as an exception, once
  // the staging rolled back its open transaction (its destructor), and is reported here.
  Status ended = StatusOf([&] {
    Staging staging(settings, file_system, regexp, database, ledger, procedure, report);
    staging.Run();
  });
  if (!ended.ok()) report.errors.Report(ended.message(), procedure);
  return ended;
}

}  // namespace tollaven
