/*
 * Deletes files from a backup or reject folder once their modification time falls behind a cutoff
 * counted in days. The folder is listed first, then entries are filtered by kind, age and name,
 * and each removal is trapped on its own. No state is kept between calls.
 */
#include "ingest/retention.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "staging/data_folder.h"
#include "staging/file_names.h"
#include "util/pattern.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

}  // namespace

bool IsRetainedName(RetainedNames kind, const std::string& name) {
  if (kind == RetainedNames::kBackup) return IsCaptureFileName(name);
  // The copy number goes first, so "7_20131204.med.rej.12" is judged as "7_20131204.med.rej".
  const std::string_view base = WithoutCopyNumber(name);
  return IsCaptureFileName(base) || MatchesPattern(base, kRejectFilePattern);
}

int64_t RemoveOldFiles(FileSystem& fs, const std::string& folder, RetainedNames kind, int32_t days,
                       const std::string& data_folder, int64_t now_unix_ms, const char* procedure,
                       TrapReport* errors) {
  if (days <= 0) return 0;
  const char* setting = kind == RetainedNames::kBackup ? "BackupDays" : "RejectDays";
  // For 90 days this is now minus 7,776,000,000 ms, beyond 32 bits; a file modified exactly then
  // is kept.
  const int64_t oldest_kept_ms = now_unix_ms - static_cast<int64_t>(days) * kDayMs;
  std::vector<FileEntry> files;
  // If the listing throws, `files` stays empty and the result is 0.
  Trap(errors, procedure, [&] {
    if (fs.FolderExists(folder) && !IsTheDataFolder(fs, folder, data_folder)) {
      files = fs.ListFiles(folder);
    }
  });
  int64_t removed = 0;
  for (const FileEntry& file : files) {
    if (file.kind != EntryKind::kFile || file.modified_unix_ms >= oldest_kept_ms) continue;
    if (!IsRetainedName(kind, file.name)) continue;
    // Removed by its name: should a link have taken the file's place since the listing, the
    // link goes, never what it points to.
    TrapWith(
        [&](const char* error) {
          ReportTrapped(
              errors,
              std::string(error) + " (older than " + setting + "=" + std::to_string(days) + ")",
              procedure, file.path);
        },
        [&] {
          fs.RemoveFile(file.path);
          // Reached only when the removal did not throw, so failures are not counted.
          ++removed;
        });
  }
  return removed;
}

}  // namespace tollaven
