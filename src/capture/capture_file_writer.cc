#include "capture/capture_file_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "staging/capture_file_names.h"
#include "staging/file_names.h"

namespace tollaven {
namespace {

// Names tried for a new file before the writer gives up: each taken one (a file put there by
// someone else) costs one.
constexpr int kNameTries = 2000;

// Renames a part file to the first free capture file's name of its stem; a name whose claimed
// form exists is taken as well, since the service holds that file. Returns the name given.
std::string RenameToFreeName(FileSystem& fs, AppendFiles& files, const std::string& part_path,
                             std::string_view stem) {
  const std::string folder = fs.ParentFolder(part_path);
  for (int n = 0; n <= kLastCaptureCounter; ++n) {
    const std::string name = CaptureFileName(stem, n);
    if (fs.FileExists(fs.BuildPath(folder, ClaimedName(name)))) continue;
    if (files.RenameWithoutReplacing(part_path, name)) return name;
  }
  throw Error("no free name to publish " + part_path);
}

// Where the first line that opens a record begins in `data` at or after `from`; npos when
// none does. `at_line_start` says whether the byte before data[from] ended a line.
size_t FindRecordStart(std::string_view data, size_t from, bool at_line_start) {
  size_t i = from;
  if (!at_line_start) {
    const void* lf = std::memchr(data.data() + i, '\n', data.size() - i);
    if (lf == nullptr) return std::string_view::npos;
    i = static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1;
  }
  while (i < data.size()) {
    if (OpensRecord(data[i])) return i;
    const void* lf = std::memchr(data.data() + i, '\n', data.size() - i);
    if (lf == nullptr) return std::string_view::npos;
    i = static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1;
  }
  return std::string_view::npos;
}

}  // namespace

int64_t LargestMaxFileBytes(int64_t largest_read) {
  return std::max<int64_t>(largest_read / 2 / 1024 * 1024, 1024);
}

bool OpensRecord(char first) {
  return first != ' ' && first != '\t' && first != '&' && first != '\r' && first != '\n';
}

CaptureFileWriter::CaptureFileWriter(FileSystem& fs, AppendFiles& files, const Clock& wall_clock,
                                     std::string data_folder, int32_t site, WriterLimits limits,
                                     CaptureFileNames* names)
    : fs_(fs),
      files_(files),
      wall_clock_(wall_clock),
      data_folder_(std::move(data_folder)),
      site_id_(site),
      site_(std::to_string(site)),
      limits_(limits),
      own_names_(names == nullptr ? std::make_unique<CaptureFileNames>(fs, "") : nullptr),
      names_(names == nullptr ? *own_names_ : *names) {}

CaptureFileWriter::~CaptureFileWriter() = default;

void CaptureFileWriter::Write(std::string_view data, int64_t now_ms) {
  if (!pending_.empty()) {
    // Behind a failure: the new bytes queue after the ones that wait, keeping their order.
    if (pending_.back().ends_connection) pending_.emplace_back();
    pending_.back().bytes.append(data);
    Flush(now_ms);
    return;
  }
  try {
    WriteNow(data, now_ms);
  } catch (const std::exception&) {
    // Not a trap: what was not written waits for Retry, and the error goes on to the caller.
    pending_.push_back({std::string(data), false});
    throw;
  }
}

void CaptureFileWriter::ConnectionEnded(int64_t now_ms) {
  if (!pending_.empty()) {
    // The end comes after the bytes of the connection that still wait.
    pending_.back().ends_connection = true;
    Flush(now_ms);
    return;
  }
  EndConnectionNow();
}

void CaptureFileWriter::Retry(int64_t now_ms) {
  if (closed_to_bytes_) Publish();
  Flush(now_ms);
}

size_t CaptureFileWriter::pending_bytes() const {
  size_t total = 0;
  for (const Pending& p : pending_) total += p.bytes.size();
  return total;
}

void CaptureFileWriter::Flush(int64_t now_ms) {
  while (!pending_.empty()) {
    Pending& front = pending_.front();
    if (!front.bytes.empty()) {
      std::string_view rest = front.bytes;
      try {
        WriteNow(rest, now_ms);
      } catch (const std::exception&) {
        // Not a trap: the bytes not written stay first in the queue.
        front.bytes.erase(0, front.bytes.size() - rest.size());
        throw;
      }
      front.bytes.clear();
    }
    if (front.ends_connection) EndConnectionNow();
    pending_.pop_front();
  }
}

void CaptureFileWriter::EndConnectionNow() {
  // The next byte, whatever it is, comes from another connection: it begins a new file and a
  // new line. The file is closed to new bytes first, so that a failed publication cannot let
  // them in after the cut.
  at_line_start_ = true;
  if (part_path_.empty()) return;
  if (file_bytes_ == 0) return;  // nothing of this connection in it: the next one may use it
  closed_to_bytes_ = true;
  Publish();
}

void CaptureFileWriter::WriteNow(std::string_view& data, int64_t now_ms) {
  while (!data.empty()) {
    // A file closed to new bytes (its connection ended, or its publication failed half-way) is
    // published before anything else.
    if (!part_path_.empty() && (closed_to_bytes_ || !file_)) Publish();
    const int64_t current = part_path_.empty() ? 0 : file_bytes_;
    size_t cut = std::string_view::npos;
    // A due file is cut where the next record begins; a full one where the first record
    // begins after the size is reached, also inside these bytes.
    const int64_t to_full = limits_.max_file_bytes - current;
    const size_t from = due_ || to_full <= 0 ? 0 : static_cast<size_t>(to_full);
    if (from < data.size()) {
      cut = FindRecordStart(data, from, from == 0 ? at_line_start_ : data[from - 1] == '\n');
    }
    // A flood without records is cut at twice the size, wherever it is.
    const int64_t room = 2 * limits_.max_file_bytes - current;
    const size_t hard = room <= 0 ? 0 : static_cast<size_t>(room);
    if (hard < data.size() && (cut == std::string_view::npos || hard < cut)) cut = hard;
    // Nothing to publish in front of the first byte of a file.
    if (cut == 0 && current == 0) cut = std::string_view::npos;
    if (cut == std::string_view::npos) {
      Append(data, data.size(), now_ms);
      return;
    }
    if (cut > 0) Append(data, cut, now_ms);
    Publish();
  }
}

void CaptureFileWriter::Append(std::string_view& data, size_t count, int64_t now_ms) {
  // The first bytes after a sync: the file is checked as at a sync, so that they do not follow
  // the others into a file that someone removed meanwhile.
  if (file_ && !unsynced_since_ms_ && file_bytes_ > 0 && !file_->IsNamed()) Abandon();
  if (!file_) OpenFile(now_ms);
  const int64_t before = file_->Size();
  try {
    file_->Append(data.substr(0, count));
  } catch (const std::exception&) {
    const auto made_it = static_cast<size_t>(file_->Size() - before);
    if (made_it > 0) {
      file_bytes_ += static_cast<int64_t>(made_it);
      at_line_start_ = data[made_it - 1] == '\n';
      last_data_ms_ = now_ms;
      if (!unsynced_since_ms_) unsynced_since_ms_ = now_ms;
    }
    data.remove_prefix(made_it);
    throw;
  }
  file_bytes_ += static_cast<int64_t>(count);
  at_line_start_ = data[count - 1] == '\n';
  last_data_ms_ = now_ms;
  if (!unsynced_since_ms_) unsynced_since_ms_ = now_ms;
  data.remove_prefix(count);
}

void CaptureFileWriter::OpenFile(int64_t now_ms) {
  for (int i = 0; i < kNameTries; ++i) {
    const std::string name = CaptureFileName(names_.Next(site_id_, wall_clock_.Now()), 0);
    const std::string path = fs_.BuildPath(data_folder_, name);
    if (fs_.FileExists(path) || fs_.FileExists(fs_.BuildPath(data_folder_, ClaimedName(name)))) {
      continue;
    }
    const std::string part = fs_.BuildPath(data_folder_, PartName(name));
    std::unique_ptr<AppendFile> file = files_.CreateNew(part);
    if (!file) continue;
    // The new name made durable before any byte counts as synced in it.
    fs_.SyncFolder(data_folder_);
    file_ = std::move(file);
    part_path_ = part;
    file_bytes_ = 0;
    opened_ms_ = now_ms;
    due_ = false;
    return;
  }
  throw Error("no free name for a capture file of site " + site_ + " in " + data_folder_);
}

void CaptureFileWriter::SyncFile() {
  if (file_ && unsynced_since_ms_) {
    file_->Sync();
    unsynced_since_ms_.reset();
    // Checked at each sync, so that a file someone removed or replaced is noticed within the
    // sync time and not only when it is published.
    if (!file_->IsNamed()) Abandon();
  }
}

void CaptureFileWriter::Abandon() {
  const std::string lost = part_path_;
  const int64_t bytes = file_bytes_;
  file_.reset();
  part_path_.clear();
  file_bytes_ = 0;
  due_ = false;
  closed_to_bytes_ = false;
  unsynced_since_ms_.reset();
  if (on_file_lost) {
    on_file_lost(lost + " was removed or replaced by someone else before it was published: the " +
                 std::to_string(bytes) +
                 " bytes written to it are lost; the next bytes begin a new file");
  }
}

void CaptureFileWriter::Publish() {
  if (part_path_.empty() || file_bytes_ == 0) return;
  // Synced before the rename: the service may take the file as soon as it has its name, and a
  // published file must hold every byte it will ever hold.
  SyncFile();
  if (file_ && !file_->IsNamed()) Abandon();
  if (part_path_.empty()) return;
  file_.reset();
  // The name alone, after the folder's last separator (a backslash on Windows).
  const std::string name = part_path_.substr(part_path_.find_last_of("/\\") + 1);
  std::string published;
  try {
    published = RenameToFreeName(fs_, files_, part_path_, PartStem(name).value_or(name));
  } catch (const std::exception&) {
    // Not a trap: a file that went between its last check and the rename is forgotten as
    // well, so that it cannot hold the source up; any other failure goes to the caller.
    if (fs_.FileExists(part_path_)) throw;
    Abandon();
    return;
  }
  part_path_.clear();
  due_ = false;
  closed_to_bytes_ = false;
  file_bytes_ = 0;
  published_.push_back(published);
  // The rename made durable, so that a crash cannot bring the ".part" name back.
  fs_.SyncFolder(data_folder_);
}

void CaptureFileWriter::OnTimer(int64_t now_ms) {
  if (unsynced_since_ms_ && now_ms >= *unsynced_since_ms_ + limits_.sync_ms) SyncFile();
  if (closed_to_bytes_) Publish();
  // Quiet: what came is published, complete records and fill after them, or a record cut in
  // the middle of a line (its rest, should it come, begins the next file).
  if (!part_path_.empty() && file_bytes_ > 0 && pending_.empty() &&
      now_ms >= last_data_ms_ + limits_.quiet_ms) {
    Publish();
  }
  if (file_ && !due_ && now_ms >= opened_ms_ + limits_.publish_ms) due_ = true;
}

std::optional<int64_t> CaptureFileWriter::NextDeadline() const {
  std::optional<int64_t> next;
  const auto consider = [&next](int64_t at) {
    if (!next || at < *next) next = at;
  };
  if (unsynced_since_ms_) consider(*unsynced_since_ms_ + limits_.sync_ms);
  if (closed_to_bytes_) consider(last_data_ms_);
  if (!part_path_.empty() && file_bytes_ > 0 && pending_.empty()) {
    consider(last_data_ms_ + limits_.quiet_ms);
  }
  if (file_ && !due_) consider(opened_ms_ + limits_.publish_ms);
  return next;
}

void CaptureFileWriter::Close() {
  SyncFile();
  if (!pending_.empty()) {
    // Bytes that could not be written: the file stays a ".part" that the next start publishes.
    file_.reset();
    part_path_.clear();
    return;
  }
  if (!part_path_.empty() && file_bytes_ == 0) {
    file_.reset();
    fs_.RemoveFile(part_path_);
    part_path_.clear();
    return;
  }
  EndConnectionNow();
}

LeftoverParts PublishLeftoverParts(FileSystem& fs, AppendFiles& files,
                                   const std::string& data_folder) {
  LeftoverParts result;
  bool changed = false;
  for (const FileEntry& entry : fs.ListFiles(data_folder)) {
    const std::string& name = entry.name;
    const std::optional<std::string_view> stem = PartStem(name);
    if (!stem) continue;
    try {
      if (entry.kind != EntryKind::kFile) {
        fs.RemoveFile(entry.path);
        result.removed_not_files.push_back(
            name + (entry.kind == EntryKind::kLink ? " (a symbolic link)" : " (not a file)"));
        changed = true;
        continue;
      }
      if (entry.size == 0) {
        fs.RemoveFile(entry.path);
        result.removed.push_back(name);
        changed = true;
        continue;
      }
      // Synced again: the run that wrote it may have been killed between a write and its sync.
      files.OpenExisting(entry.path)->Sync();
      result.published.push_back(RenameToFreeName(fs, files, entry.path, *stem));
      changed = true;
    } catch (const std::exception& e) {
      // Not a trap: the file's failure is an entry of the result, which the caller reports,
      // and the other files go on.
      result.errors.push_back(e.what());
    }
  }
  if (changed) fs.SyncFolder(data_folder);
  return result;
}

}  // namespace tollaven
