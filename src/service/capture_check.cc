#include "service/capture_check.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/process_records.h"
#include "ingest/capture_file_size.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/database.h"
#include "platform/env.h"
#include "platform/event_log.h"
#include "platform/event_log_json.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/regexp.h"
#include "platform/window.h"
#include "schema_sql.h"
#include "service/pass_status.h"
#include "service/settings.h"
#include "service/settings_check.h"
#include "staging/file_names.h"
#include "util/exit_status.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The procedure the pass reports under, as the service's timer pass does.
constexpr const char* kTimerProcedure = "tmrServiceProcess_Timer";

// A path of the running platform as the memory's file system names it: "/" between its parts
// and in front, below the memory's root ("C:\\data\\" is "/C:/data/").
std::string InMemory(const std::string& path) {
  std::string memory = path;
  for (char& c : memory) {
    if (IsPathSeparator(c)) c = '/';
  }
  if (memory.empty() || memory.front() != '/') memory.insert(0, 1, '/');
  return memory;
}

// The last part of a path as the command line gives it.
std::string FileNameOf(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !IsPathSeparator(path[at - 1])) --at;
  return path.substr(at);
}

// Makes the folder at `path` in the memory's file system, with the folders above it.
void MakeFolders(FileSystem& fs, const std::string& path) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (bare.empty() || fs.FolderExists(bare)) return;
  const std::string parent = fs.ParentFolder(bare);
  if (parent != bare && parent != ".") MakeFolders(fs, parent);
  fs.CreateFolder(bare);
}

// The staging database in memory, kept from the pass's open to its close and after: the pass
// opens and closes its connection as it does the service's, and what it left is read
// afterwards. Its path is one in the memory's file system, whose folder the export syncs.
class MemoryStagingDatabase : public DatabaseConnection {
 public:
  MemoryStagingDatabase(std::unique_ptr<DatabaseConnection> memory, std::string path)
      : memory_(std::move(memory)), path_(std::move(path)) {}

  void Open(const std::string&) override { open_ = true; }
  void OpenReadOnly(const std::string&) override { open_ = true; }
  bool IsOpen() const override { return open_; }
  void Close() override {
    if (!open_) return;
    open_ = false;
    // A close rolls back what is open, as the service's connection's close does; there is
    // mostly nothing to roll back.
    try {
      memory_->Execute("ROLLBACK", "rollback");
    } catch (const std::exception&) {
      // Nothing to lose: the database lives in memory and goes with the check.
    }
  }
  std::string DatabasePath() const override { return path_; }
  int64_t LongestValue() const override { return memory_->LongestValue(); }
  void Execute(const std::string& sql, std::string_view kind) override {
    Ready(kind);
    memory_->Execute(sql, kind);
  }
  std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) override {
    Ready(kind);
    return memory_->Prepare(sql, kind);
  }
  // The database whatever the pass's connection: for what the check reads itself.
  DatabaseConnection& memory() { return *memory_; }

 private:
  void Ready(std::string_view kind) const {
    if (!open_) throw DatabaseError(std::string(kind) + ": the connection is not open");
  }

  std::unique_ptr<DatabaseConnection> memory_;
  std::string path_;
  bool open_ = false;
};

// The entries the pass writes, kept to be printed after its records.
class KeptEntries : public EventLog {
 public:
  struct Entry {
    int16_t type;
    int32_t id;
    std::string text;
  };
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override {
    try {
      entries.push_back({type, id, text});
    } catch (...) {
      // Out of memory: the entry is dropped, as a log drops what it cannot write.
    }
  }
  std::vector<Entry> entries;
};

// One staged record as the staging left it, before the export.
struct StagedRecord {
  int32_t rowid = 0;
  int64_t site = 0;
  std::string prefix;
  std::string trunk;
  std::string lines[3];
};

// The capture file whose transaction staged a run of rows.
struct StagedRun {
  int64_t first_rowid = 0;
  int64_t last_rowid = 0;
  std::string name;
};

// What the pass made of each record: the staged rows after the staging, and from the export
// the line of each record that gave one, the reason of each set aside, and the rows left.
class Outcomes : public PassObserver, public ExportObserver {
 public:
  void PhaseEnded(PassPhase phase, DatabaseConnection& database) override {
    if (phase == PassPhase::kIngestion) {
      auto rows = database.Prepare(
          "SELECT rowid, siteid, prefix, trunk, line1, line2, line3 FROM cdr ORDER BY rowid",
          "check");
      while (rows->Step()) {
        StagedRecord& r = records.emplace_back();
        r.rowid = static_cast<int32_t>(rows->ColumnInt(0));
        r.site = rows->ColumnInt(1);
        r.prefix = rows->ColumnText(2);
        r.trunk = rows->ColumnText(3);
        for (int i = 0; i < 3; ++i) r.lines[i] = rows->ColumnText(4 + i);
      }
      auto files = database.Prepare(
          "SELECT first_rowid, last_rowid, name FROM staged_files ORDER BY first_rowid", "check");
      while (files->Step()) {
        runs.push_back({files->ColumnInt(0), files->ColumnInt(1), files->ColumnText(2)});
      }
      return;
    }
    auto rows = database.Prepare("SELECT rowid FROM cdr", "check");
    while (rows->Step()) left.insert(static_cast<int32_t>(rows->ColumnInt(0)));
  }
  void LineWritten(int32_t rowid, std::string_view line) override {
    lines[rowid] = std::string(line);
  }
  void SetAside(int32_t rowid, std::string_view reason) override {
    set_aside[rowid] = std::string(reason);
  }

  std::vector<StagedRecord> records;
  std::vector<StagedRun> runs;
  std::map<int32_t, std::string> lines;
  std::map<int32_t, std::string> set_aside;
  std::set<int32_t> left;
};

// A file given on the command line, copied into the memory's data folder.
struct TriedFile {
  std::string path;  // as the command line names it
  std::string name;  // in the data folder
};

class CaptureCheck {
 public:
  CaptureCheck(Env& env, const SettingsCheck& settings, RegExp& engine)
      : env_(env), settings_(settings), engine_(engine), window_(*env.window) {}

  int Run(const std::vector<std::string>& paths) {
    if (!env_.new_memory_file_system || !env_.new_memory_database) {
      window_.PrintErrorLine("--check cannot try capture files in this build");
      return kExitFailure;
    }
    memory_ = env_.NewMemoryFileSystem();
    const ModuleVariables& vars = settings_.vars;
    data_folder_ = InMemory(vars.strDataFolder);
    MakeFolders(*memory_, data_folder_);
    int status = kExitSuccess;
    if (!CopyFiles(paths, status)) return status;
    if (files_.empty()) return status;

    capture_.data_folder = data_folder_;
    capture_.record_pattern = vars.strRecordPattern;
    capture_.backup_enabled = vars.blnBackupEnabled;
    if (capture_.backup_enabled) {
      capture_.backup_folder = InMemory(vars.strBackupFolder);
      // A backup folder that is the data folder fails the start (a problem said above); the
      // memory's pass deletes instead.
      if (capture_.backup_folder == data_folder_) {
        capture_.backup_enabled = false;
      } else {
        MakeFolders(*memory_, capture_.backup_folder);
      }
    }
    capture_.connection_string = vars.strConnectionString;
    capture_.max_file_size = MaxCaptureFileSizeHere();
    // The retention concerns the folders' older files, which the memory does not have.
    capture_.backup_days = 0;
    // What a pass without reject files only counts is kept here, to be shown.
    capture_.reject_folder =
        vars.reject_folder.empty()
            ? InMemory(NormaliseRejectFolder(kDefaultRejectFolder, vars.strDataFolder))
            : InMemory(vars.reject_folder);
    MakeFolders(*memory_, capture_.reject_folder);
    exports_ = ExportSettings{
        data_folder_, vars.strDateFormat, capture_.reject_folder, vars.wait_hours, 0, &outcomes_};

    MemoryStagingDatabase database(env_.NewMemoryDatabase(),
                                   memory_->BuildPath(data_folder_, "tollaven.dat"));
    database.memory().Execute(kSchemaSql, "schema");

    // The program's facilities, with the file system in memory.
    Env pass_env = env_;
    pass_env.file_system = memory_.get();
    PassReport counts;
    {
      ScopedEventLog kept(&entries_);
      counts = RunTimerPass(capture_, exports_, pass_env, engine_, database, kTimerProcedure,
                            &outcomes_);
    }
    PrintFiles();
    const bool reported_error = PrintEntries();
    if (vars.reject_folder.empty()) {
      window_.PrintLine(
          "RejectFolder is empty: a pass keeps no reject file, and what it sets aside is only "
          "counted and reported");
    }
    window_.PrintLine("In memory, " + PassSummary(counts));
    if (status == kExitSuccess &&
        (reported_error || counts.exported.records_set_aside > 0 ||
         counts.captured.unmatched_lines > 0 || counts.captured.files_set_aside > 0)) {
      status = kExitDataError;
    }
    return status;
  }

 private:
  // Copies each file into the memory's data folder; false, with `status`, when none may run.
  bool CopyFiles(const std::vector<std::string>& paths, int& status) {
    std::map<std::string, std::string> by_name;
    for (const std::string& path : paths) {
      const std::string name = FileNameOf(path);
      const auto [it, fresh] = by_name.emplace(name, path);
      if (!fresh) {
        window_.PrintErrorLine(path + " and " + it->second + " have one name, " + name +
                               ", and a data folder holds one file of a name: try them one at "
                               "a time");
        status = kExitUsage;
        return false;
      }
    }
    for (const std::string& path : paths) {
      const std::string name = FileNameOf(path);
      if (!IsCaptureFileName(name)) {
        window_.PrintLine(ForTerminal(path) +
                          ": not named as a capture file (a digit first, an \"_\" and at least "
                          "one more character, and \"med\" at the end, such as " +
                          CaptureFileName("7_20131204", 0) + "): a pass leaves it alone");
        if (status == kExitSuccess) status = kExitDataError;
        continue;
      }
      std::string content;
      try {
        content = env_.file_system->ReadPlacedFile(path, MaxCaptureFileSizeHere());
      } catch (const std::exception& e) {
        window_.PrintLine(ForTerminal(path) + ": cannot be tried: " + ForTerminal(e.what()));
        status = kExitNoInput;
        continue;
      }
      memory_->ReplaceFileContents(memory_->BuildPath(data_folder_, name), content, false);
      files_.push_back({path, name});
    }
    return true;
  }

  // Each file's records, in the order the pass takes the files (by name), with what became of
  // each.
  void PrintFiles() {
    ReadUnmatched();
    std::map<std::string, const StagedRun*> runs;
    for (const StagedRun& run : outcomes_.runs) runs[run.name] = &run;
    std::vector<const TriedFile*> files;
    for (const TriedFile& file : files_) files.push_back(&file);
    std::sort(files.begin(), files.end(),
              [](const TriedFile* a, const TriedFile* b) { return a->name < b->name; });
    for (const TriedFile* file : files) {
      const auto run = runs.find(file->name);
      if (run != runs.end()) {
        PrintFile(*file, *run->second);
        continue;
      }
      // A file with text but no record goes whole into the reject folder (or, without one,
      // stays as "<name>.rej"); the entries below say why.
      const bool whole =
          memory_->FileExists(memory_->BuildPath(capture_.reject_folder, file->name)) ||
          memory_->FileExists(
              memory_->BuildPath(data_folder_, file->name + std::string(kRejectSuffix)));
      window_.PrintLine(ForTerminal(file->path) + ": no record staged" +
                        (whole ? "; set aside whole (see the entries below)" : ""));
      PrintUnmatched(file->name);
    }
  }

  void PrintFile(const TriedFile& file, const StagedRun& run) {
    // The records are in rowid order, and a run's rows are consecutive.
    const auto first =
        std::lower_bound(outcomes_.records.begin(), outcomes_.records.end(), run.first_rowid,
                         [](const StagedRecord& r, int64_t rowid) { return r.rowid < rowid; });
    const auto end =
        std::upper_bound(first, outcomes_.records.end(), run.last_rowid,
                         [](int64_t rowid, const StagedRecord& r) { return rowid < r.rowid; });
    window_.PrintLine(ForTerminal(file.path) + ": " +
                      Counted(static_cast<int64_t>(end - first), "record") + " staged");
    for (auto it = first; it != end; ++it) {
      const StagedRecord& r = *it;
      window_.PrintLine("  record " + std::to_string(r.rowid - run.first_rowid + 1) + " (row " +
                        std::to_string(r.rowid) + "), site " + std::to_string(r.site) + ", trunk " +
                        (r.trunk.empty() ? std::string("(none)") : r.trunk) + ":");
      for (const std::string& line : r.lines) {
        if (!line.empty()) window_.PrintLine("    staged:    " + ForTerminal(line));
      }
      window_.PrintLine("    " + OutcomeOf(r));
    }
    PrintUnmatched(file.name);
  }

  // What the export made of the record, as one line.
  std::string OutcomeOf(const StagedRecord& r) const {
    const auto line = outcomes_.lines.find(r.rowid);
    if (line != outcomes_.lines.end()) return "export:    " + ForTerminal(line->second);
    const auto reason = outcomes_.set_aside.find(r.rowid);
    if (reason != outcomes_.set_aside.end()) return "set aside: " + ForTerminal(reason->second);
    if (outcomes_.left.count(r.rowid) > 0) {
      if (r.prefix == "S" || r.prefix == "X") {
        return "waits:     staged, for the rest of its call (a later leg, \"E\" at the last)";
      }
      if (r.prefix == "A") return "waits:     staged, for the call after it in its trunk";
      return "stays:     staged for good: the export takes no record of the letter \"" +
             ForTerminal(r.prefix) + "\"";
    }
    return "no line:   its account code went to the call after it";
  }

  // The reject files of the text the record pattern did not match, by the capture file they
  // name in their header (UnmatchedTextHeader: "; <file>: <n> lines not matched by the record
  // pattern", whose count part has no ": ").
  void ReadUnmatched() {
    for (const FileEntry& entry : memory_->ListFiles(capture_.reject_folder)) {
      std::string text = memory_->ReadAll(entry.path);
      const size_t end = text.find_first_of("\r\n");
      if (text.compare(0, 2, "; ") != 0 || end == std::string::npos) continue;
      const size_t colon = text.rfind(": ", end);
      if (colon == std::string::npos || colon < 2) continue;
      unmatched_[text.substr(2, colon - 2)] = std::move(text);
    }
  }

  // The text of the file that the record pattern did not match, from the reject file the pass
  // kept of it.
  void PrintUnmatched(const std::string& name) {
    const auto found = unmatched_.find(name);
    if (found == unmatched_.end()) return;
    const std::string& text = found->second;
    const size_t header_end = text.find_first_of("\r\n");
    const size_t newline = text.find('\n', header_end);
    if (newline == std::string::npos) return;
    window_.PrintLine("  set aside, " +
                      ForTerminal(text.substr(name.size() + 4, header_end - name.size() - 4)) +
                      ":");
    for (size_t start = newline + 1; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      window_.PrintLine("    not matched: " + ForTerminal(line));
      start = end + 1;
    }
  }

  // The entries of the pass; whether one was an error.
  bool PrintEntries() {
    bool error = false;
    if (entries_.entries.empty()) return false;
    window_.PrintLine("What the pass would report:");
    for (const KeptEntries::Entry& entry : entries_.entries) {
      if (entry.id == kEventError) error = true;
      const std::string text = ForTerminal(entry.text);
      std::string first =
          "  Event " + std::to_string(entry.id) + " (" + EventTypeName(entry.type) + "): ";
      size_t start = 0;
      for (;;) {
        const size_t end = text.find('\n', start);
        window_.PrintLine(first + text.substr(start, end - start));
        if (end == std::string::npos) break;
        first = "    ";
        start = end + 1;
      }
    }
    return error;
  }

  Env& env_;
  const SettingsCheck& settings_;
  RegExp& engine_;
  Window& window_;
  std::unique_ptr<FileSystem> memory_;
  std::string data_folder_;
  std::vector<TriedFile> files_;
  CaptureSettings capture_;
  ExportSettings exports_;
  Outcomes outcomes_;
  KeptEntries entries_;
  // The text not matched, by capture file: each reject file of it whole.
  std::map<std::string, std::string> unmatched_;
};

}  // namespace

int TryCaptureFiles(Env& env, const SettingsCheck& settings, RegExp& engine,
                    const std::vector<std::string>& paths) {
  return CaptureCheck(env, settings, engine).Run(paths);
}

}  // namespace tollaven
