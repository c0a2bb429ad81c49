#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

class FileSystem;
class TrapReport;

// The most days a folder's files may be kept by a retention setting: a hundred years. 0 keeps
// them for ever.
inline constexpr int32_t kMostRetentionDays = 36500;

// Which names of a folder retention may remove: only names the pass itself gives the files it
// puts there.
enum class RetainedNames {
  // The backup folder: capture file names ("#*_?*med").
  kBackup,
  // The reject folder: reject files ("#*_?*.rej", the export's "<site>_<stamp>.rej" and a
  // capture file's "<file>.rej"), capture files set aside whole, and either followed by "."
  // and a number (the free name a file of the same name made necessary). Never a ".tmp",
  // ".partial" or other name in the making.
  kReject,
};

// Whether retention may remove a file of that name from a folder of that kind.
bool IsRetainedName(RetainedNames kind, const std::string& name);

// Removes from `folder` the files of a retained name (see RetainedNames) that were last
// modified more than `days` days before `now_unix_ms`; nothing when `days` is 0 or below, when
// the folder is not there, or when it is the data folder `data_folder` (a reject folder "."),
// whose capture files wait for a pass. Only regular files go: a link (whatever it points to, never
// followed), a FIFO, a device or a folder of such a name stays, and so does every other name.
// Returns how many files it removed.
//
// Traps its errors: a folder that cannot be listed, and each file that cannot be removed (with
// the setting that made it due, "BackupDays" or "RejectDays"), is reported under `procedure`
// (through `errors` when given, see ReportTrapped), and the other files are still tried.
int64_t RemoveOldFiles(FileSystem& fs, const std::string& folder, RetainedNames kind, int32_t days,
                       const std::string& data_folder, int64_t now_unix_ms, const char* procedure,
                       TrapReport* errors = nullptr);

}  // namespace tollaven
