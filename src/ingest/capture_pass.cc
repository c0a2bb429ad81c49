#include "ingest/capture_pass.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "platform/database.h"
#include "platform/file_system.h"
#include "platform/regexp.h"
#include "util/number.h"
#include "util/pattern.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr const char* kProcedure = "tmrServiceProcess_Timer";
// An empty line or a line of blanks, with its line end.
constexpr const char* kBlankLinePattern = "^ *\r\n";
constexpr const char* kInsertSql =
    "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (?1,?2,?3,?4,?5,?6)";

struct TrunkLayout {
  const char* pattern;
  size_t offset;  // where the six trunk digits start, counted from 0
};
// Each layout is 24 fixed characters and a final "*", so the first 24 characters of a record
// decide whether it passes.
constexpr size_t kLayoutWidth = 24;
constexpr TrunkLayout kTrunkLayouts[] = {
    {"? ### ## [AT]###### [AT]######*", 10},
    {"? ### ## ??????? [AT]######*", 18},
    {"? ### ## [AT]###### ???????*", 10},
};
constexpr size_t kTrunkLength = 6;

// The per-pass state the error path needs: what to undo.
struct PassMarks {
  bool transaction = false;
  bool file = false;
};

class Pass {
 public:
  Pass(const CaptureSettings& settings, FileSystem& fs, RegExp& regexp, DatabaseConnection& db,
       CaptureCounts& counts)
      : settings_(settings), fs_(fs), regexp_(regexp), db_(db), counts_(counts) {}

  void Run(const std::function<void()>& process_records) {
    db_.Open(settings_.connection_string);
    for (const FileEntry& file : fs_.ListFiles(settings_.data_folder)) {
      if (!MatchesPattern(file.name, kCaptureFilePattern)) continue;
      const int32_t site_id = SiteIdOf(file.name);
      // The file's way out is made ready before its records are committed, so that a backup
      // disk without room fails the file while nothing of it is staged; the records of a file
      // left in the data folder would be staged again by every pass.
      std::unique_ptr<PreparedMove> move = PrepareDisposal(file);
      if (file.size != 0) StageFile(file, site_id);
      Dispose(file, move.get());
      ++counts_.files_read;
    }
    if (process_records) process_records();
  }

  // The error path, after the error was reported.
  void Undo() {
    if (marks_.transaction) {
      marks_.transaction = false;
      // Closing the connection rolls back as well, so a failure here changes nothing.
      try {
        db_.Execute("ROLLBACK TRANSACTION", "rollback");
      } catch (const std::exception&) {
      }
    }
    // The file system reads a file whole and closes it itself, also when the read fails.
    marks_.file = false;
  }

  // Reached after every pass, also after an error.
  void CleanUp() {
    insert_.reset();
    if (db_.IsOpen()) db_.Close();
  }

 private:
  void StageFile(const FileEntry& file, int32_t site_id) {
    marks_.file = true;
    std::string content = fs_.ReadAll(file.path);
    marks_.file = false;

    std::erase(content, '\0');
    regexp_.SetPattern(kBlankLinePattern);
    content = regexp_.Replace(content, "");
    regexp_.SetPattern(settings_.record_pattern);
    regexp_.Execute(content, matches_);
    if (matches_.empty()) return;

    if (!insert_) insert_ = db_.Prepare(kInsertSql, "insert");
    db_.Execute("BEGIN TRANSACTION", "begin");
    marks_.transaction = true;
    for (const RegExpMatch& match : matches_) {
      StageRecord(site_id, std::string_view(content).substr(match.offset, match.length));
    }
    db_.Execute("COMMIT", "commit");
    marks_.transaction = false;
    counts_.records_staged += static_cast<int64_t>(matches_.size());
    // The rollback journal is deleted on commit without a sync of its folder; a power cut could
    // bring it back and undo the commit. The capture file goes only once the commit is durable.
    fs_.SyncFolder(fs_.ParentFolder(db_.DatabasePath()));
  }

  void StageRecord(int32_t site_id, std::string_view record) {
    const RecordLines lines = SplitRecord(record);
    insert_->BindInt(1, site_id);
    insert_->BindText(2, record.substr(0, 1));
    insert_->BindText(3, TrunkOf(record));
    for (int i = 0; i < 3; ++i) {
      insert_->BindText(4 + i, MakeItSafe(lines.line[i], scratch_));
    }
    insert_->Step();
  }

  // The move into the backup folder, ready to complete; none when files are deleted.
  std::unique_ptr<PreparedMove> PrepareDisposal(const FileEntry& file) {
    if (!settings_.backup_enabled) return nullptr;
    // A backup folder removed since the start is made again, or every pass would stage the
    // same file again.
    if (!fs_.FolderExists(settings_.backup_folder)) fs_.CreateFolder(settings_.backup_folder);
    const std::string older = fs_.BuildPath(settings_.backup_folder, file.name);
    if (fs_.FileExists(older)) fs_.RemoveFile(older);
    return fs_.PrepareMove(file.path, settings_.backup_folder);
  }

  void Dispose(const FileEntry& file, PreparedMove* move) {
    if (move == nullptr) {
      fs_.RemoveFile(file.path);
    } else {
      move->Complete();
    }
  }

  const CaptureSettings& settings_;
  FileSystem& fs_;
  RegExp& regexp_;
  DatabaseConnection& db_;
  CaptureCounts& counts_;
  PassMarks marks_;
  std::unique_ptr<Statement> insert_;
  std::vector<RegExpMatch> matches_;
  std::string scratch_;
};

bool IsBlank(char c) { return c == ' '; }

}  // namespace

std::string_view MakeItSafe(std::string_view value, std::string& scratch) {
  if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    scratch.clear();
    for (const char c : value) {
      if (c != '\r' && c != '\n') scratch += c;
    }
    value = scratch;
  }
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return value;
}

std::string MakeItSafe(std::string_view value) {
  std::string scratch;
  return std::string(MakeItSafe(value, scratch));
}

std::string_view TrunkOf(std::string_view record) {
  if (record.size() < kLayoutWidth) return {};
  const std::string_view head = record.substr(0, kLayoutWidth);
  for (const TrunkLayout& layout : kTrunkLayouts) {
    if (MatchesPattern(head, layout.pattern)) return record.substr(layout.offset, kTrunkLength);
  }
  return {};
}

int32_t SiteIdOf(const std::string& file_name) {
  const std::string_view site = std::string_view(file_name).substr(0, file_name.find('_'));
  return ConvertToLong(site, "Site id of " + file_name);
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

void RunCapturePass(const CaptureSettings& settings, FileSystem& file_system, RegExp& regexp,
                    DatabaseConnection& database, const std::function<void()>& process_records,
                    CaptureCounts* counts) {
  CaptureCounts ignored;
  Pass pass(settings, file_system, regexp, database, counts != nullptr ? *counts : ignored);
  try {
    pass.Run(process_records);
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), kProcedure);
    pass.Undo();
  }
  try {
    pass.CleanUp();
  } catch (const std::exception& e) {
    ErrorHandler(e.what(), kProcedure);
  }
}

}  // namespace tollaven
