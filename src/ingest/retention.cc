#include "ingest/retention.h"

#include <exception>
#include <string>
#include <vector>

#include "ingest/capture_pass.h"
#include "platform/file_system.h"
#include "util/pattern.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

// The name without a trailing "." and digits, or the name itself when it has none.
std::string WithoutCopyNumber(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return name;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
  }
  return name.substr(0, dot);
}

}  // namespace

bool IsRetainedName(RetainedNames kind, const std::string& name) {
  if (kind == RetainedNames::kBackup) return MatchesPattern(name, kCaptureFilePattern);
  const std::string base = WithoutCopyNumber(name);
  return MatchesPattern(base, kCaptureFilePattern) || MatchesPattern(base, "#*_?*.rej");
}

int64_t RemoveOldFiles(FileSystem& fs, const std::string& folder, RetainedNames kind, int32_t days,
                       const std::string& data_folder, int64_t now_unix_ms, const char* procedure) {
  if (days <= 0) return 0;
  const char* setting = kind == RetainedNames::kBackup ? "BackupDays" : "RejectDays";
  const int64_t oldest_kept_ms = now_unix_ms - static_cast<int64_t>(days) * kDayMs;
  const std::vector<FileEntry> files = Trap(procedure, std::vector<FileEntry>(), [&] {
    if (!fs.FolderExists(folder) || fs.Identity(folder) == fs.Identity(data_folder)) {
      return std::vector<FileEntry>();
    }
    return fs.ListFiles(folder);
  });
  int64_t removed = 0;
  for (const FileEntry& file : files) {
    if (file.kind != EntryKind::kFile || file.modified_unix_ms >= oldest_kept_ms) continue;
    if (!IsRetainedName(kind, file.name)) continue;
    // Removed by its name: should a link have taken the file's place since the listing, the
    // link goes, never what it points to.
    TrapWith(
        [&](const char* error) {
          ErrorHandler(
              std::string(error) + " (older than " + setting + "=" + std::to_string(days) + ")",
              procedure);
        },
        [&] {
          fs.RemoveFile(file.path);
          ++removed;
        });
  }
  return removed;
}

}  // namespace tollaven
