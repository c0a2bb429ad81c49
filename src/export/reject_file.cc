#include "export/reject_file.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "staging/file_names.h"
#include "util/report.h"
#include "util/text_helpers.h"

namespace tollaven {
namespace {

constexpr const char* kStagedText = "SELECT trunk, line1, line2, line3 FROM cdr WHERE rowid = ?";

// How much of a record's line 1 an event quotes.
constexpr size_t kQuotedCharacters = 80;

// A text for one line of the file: CR and LF become blanks.
void AppendOneLine(std::string& out, std::string_view text) {
  for (const char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

SiteRejects::SiteRejects(DatabaseConnection& cn, FileSystem& fs, std::string data_folder,
                         std::string folder)
    : cn_(cn), fs_(fs), data_folder_(std::move(data_folder)), folder_(std::move(folder)) {}

void SiteRejects::Open() {
  if (folder_.empty() || dir_) return;
  dir_ = fs_.OpenFolder(data_folder_, folder_, true);
}

SiteRejects::~SiteRejects() {
  // A site that ends early leaves its file closed under the temporary name. This runs on the
  // way out of the failure the export reports; a failed close is not reported over it.
  if (stream_) {
    try {
      stream_->Close();
    } catch (...) {
      // Nothing is lost: the records' rows stay staged until the trace is closed and durable;
      // the next pass settles the ".rej.tmp".
    }
  }
}

void SiteRejects::BeginSite(int32_t site, const std::string& stamp) {
  if (stream_) {
    std::unique_ptr<TextStream> left = std::move(stream_);
    left->Close();
  }
  site_ = site;
  stamp_ = stamp;
  temp_name_.clear();
  named_path_.clear();
  records_ = 0;
  first_.clear();
}

void SiteRejects::SetAside(const clsBuffer& record, const std::string& reason) {
  if (!staged_text_) staged_text_ = cn_.Prepare(kStagedText, "reject query");
  staged_text_->Reset();
  staged_text_->BindInt(1, record.RowID());
  if (!staged_text_->Step()) {
    throw Error("row " + std::to_string(record.RowID()) + " to be set aside is not staged");
  }
  std::string trunk = staged_text_->ColumnText(0);
  if (trunk.empty()) trunk = "(none)";

  header_.assign("; row ");
  header_ += std::to_string(record.RowID());
  header_ += " trunk ";
  AppendOneLine(header_, trunk);
  header_ += ": ";
  AppendOneLine(header_, reason);
  if (records_ == 0) {
    // The event's lines: the header with where the record came from, then its line 1.
    first_ = "row " + std::to_string(record.RowID()) + " trunk ";
    AppendOneLine(first_, trunk);
    first_ += Origin(record.RowID());
    first_ += ": ";
    AppendOneLine(first_, reason);
    first_ += "\r\nline 1: ";
    first_ += QuotedHead(staged_text_->ColumnView(1), kQuotedCharacters);
  }

  if (!folder_.empty()) {
    if (!stream_) {
      Open();
      // Neither name of the file may be taken: a file of an earlier pass of the same second, a
      // clock set back or a planted file move it on to the next free second.
      const std::string site = std::to_string(site_);
      stamp_ = FreeStamp(*dir_, site, stamp_, {kRejectTempSuffix, kRejectSuffix});
      temp_name_ = StampedFileName(site, stamp_, kRejectTempSuffix);
      stream_ = dir_->CreateTextFile(temp_name_);
    }
    stream_->WriteLine(header_);
    // Empty lines are left out, but for a line 2 before a line 3, so that each line is read
    // back as the line it was.
    const bool line3 = !staged_text_->ColumnView(3).empty();
    for (int column = 1; column <= 3; ++column) {
      const std::string line = staged_text_->ColumnText(column);
      if (!line.empty() || (column == 2 && line3)) stream_->WriteLine(line);
    }
  }
  staged_text_->Reset();
  ++records_;
}

std::string SiteRejects::Origin(int32_t rowid) {
  if (origins_ == nullptr) return {};
  const std::optional<RowOrigin> origin = origins_->OriginOf(rowid);
  return origin ? " from " + origin->file : std::string();
}

void SiteRejects::RollForward(std::vector<std::string>* settled) {
  if (folder_.empty()) return;
  Open();
  std::string first_failure;
  bool changed = false;
  for (const FileEntry& file : dir_->ListFiles()) {
    if (!file.name.ends_with(kRejectTempSuffix)) continue;
    // One file that cannot be settled holds up none of the others; the first failure is
    // thrown once every file was tried.
    try {
      std::string what = SettleLeftOver(file.name);
      if (!what.empty()) {
        changed = true;
        if (settled != nullptr) settled->push_back(std::move(what));
      }
    } catch (const std::exception& e) {
      if (first_failure.empty()) first_failure = e.what();
    }
  }
  if (changed) dir_->Sync();
  if (!first_failure.empty()) throw Error(first_failure);
}

std::string SiteRejects::SettleLeftOver(const std::string& name) {
  const std::string content = dir_->ReadAll(name);
  if (content.empty()) {
    dir_->RemoveFile(name);  // created, and nothing written before the pass ended
    return name + " removed (empty)";
  }
  // The first record: its header and the lines up to the next header or the end.
  constexpr std::string_view kHeader = "; row ";
  if (!content.starts_with(kHeader)) return {};
  size_t at = kHeader.size();
  int64_t rowid = 0;
  const size_t digits = at;
  while (at < content.size() && IsDigit(content[at]) && at - digits < 10) {
    rowid = rowid * 10 + (content[at] - '0');
    ++at;
  }
  if (at == digits) return {};
  std::vector<std::string> lines;
  size_t line_start = content.find("\r\n", at);
  while (line_start != std::string::npos) {
    line_start += 2;
    if (line_start >= content.size() || content.compare(line_start, kHeader.size(), kHeader) == 0) {
      break;
    }
    const size_t end = content.find("\r\n", line_start);
    if (end == std::string::npos) break;  // a line cut short by the end of the pass
    lines.push_back(content.substr(line_start, end - line_start));
    line_start = end;
  }

  if (!staged_text_) staged_text_ = cn_.Prepare(kStagedText, "reject query");
  staged_text_->Reset();
  staged_text_->BindInt(1, rowid);
  bool still_staged = false;
  if (staged_text_->Step()) {
    std::vector<std::string> staged;
    const bool line3 = !staged_text_->ColumnView(3).empty();
    for (int column = 1; column <= 3; ++column) {
      std::string line = staged_text_->ColumnText(column);
      if (!line.empty() || (column == 2 && line3)) staged.push_back(std::move(line));
    }
    still_staged = staged == lines;
  }
  staged_text_->Reset();
  if (still_staged) {
    dir_->RemoveFile(name);
    return name + " removed (its records are still staged)";
  }
  std::string named = WithoutTempSuffix(name);
  if (const auto parts = ParseStampedName(name, kRejectTempSuffix)) {
    named = RenameToFreeName(*dir_, name, parts->site, parts->stamp, kRejectSuffix);
  } else {
    dir_->RenameFile(name, named);
  }
  return name + " named " + named;
}

void SiteRejects::Close() {
  if (!stream_) return;
  std::unique_ptr<TextStream> stream = std::move(stream_);
  // Close flushes to stable storage. A stream that failed before fails its close too; its first
  // failure, which the stream keeps, is the one thrown below.
  try {
    stream->Close();
  } catch (const std::exception&) {
    if (!stream->Failed()) throw;
  }
  if (stream->Failed()) {
    throw Error("reject file " + StampedFileName(std::to_string(site_), stamp_, kRejectTempSuffix) +
                " could not be written: " + stream->FailureDescription());
  }
  // The flush makes the records durable, not the file's entry in the folder: without this sync
  // a power cut after the commit that deletes their rows could undo the ".rej.tmp"'s creation
  // and take the records set aside with it.
  dir_->Sync();
}

void SiteRejects::Name() {
  if (temp_name_.empty() || !named_path_.empty()) return;
  const std::string name =
      RenameToFreeName(*dir_, temp_name_, std::to_string(site_), stamp_, kRejectSuffix);
  dir_->Sync();
  named_path_ = dir_->path() + name;
}

void SiteRejects::Abandon(bool committed) {
  if (stream_) {
    std::unique_ptr<TextStream> stream = std::move(stream_);
    try {
      stream->Close();
    } catch (const std::exception&) {
      // Nothing is lost: what stays under the temporary name is settled by the next pass.
    }
  }
  if (!committed && !temp_name_.empty() && named_path_.empty()) {
    try {
      dir_->RemoveFile(temp_name_);
    } catch (const std::exception&) {
      // Left to the next pass's RollForward, which removes it while its rows are staged.
    }
  }
  temp_name_.clear();
  records_ = 0;
}

std::string MoveIntoRejectFolder(FileSystem& fs, const std::string& path, const std::string& name,
                                 const std::string& folder) {
  if (folder.empty()) throw Error("there is no reject folder (RejectFolder is empty)");
  // Opened from the file's own folder without following a link on the way, made when missing.
  const std::unique_ptr<Folder> dir = fs.OpenFolder(fs.ParentFolder(path), folder, true);
  if (fs.Identity(folder) == fs.Identity(fs.ParentFolder(path))) {
    throw Error("the reject folder " + folder + " is the folder of " + path);
  }
  // Copies of one name are few; a folder with this many is not searched further.
  const std::optional<std::string> free_name =
      FreeCopyName([&](const std::string& copy) { return dir->FileExists(copy); }, name);
  if (!free_name) throw Error("the reject folder " + folder + " has no free name for " + name);
  // The move fails rather than replace a file that took the name since the look.
  dir->PrepareMoveIn(path, *free_name)->Complete();
  return fs.BuildPath(folder, *free_name);
}

void SiteRejects::Report() const {
  if (records_ == 0) return;
  const std::string where =
      named_path_.empty() ? std::string("no file (RejectFolder is empty)") : named_path_;
  LogEvent(kTypeWarning, kEventSetAside,
           {std::to_string(records_) + (records_ == 1 ? " record" : " records") + " of site " +
                std::to_string(site_) + " could not be interpreted and " +
                (records_ == 1 ? "was" : "were") + " set aside in " + where,
            first_});
}

}  // namespace tollaven
