#pragma once

#include <cstdint>
#include <string>

namespace tollaven {

// The settings of one run, read once per start; the host window owns them.
struct ModuleVariables {
  // The executable's folder followed by "/data/".
  std::string strDataFolder;
  // Timer ticks from pass to pass; -1 in debug mode, where every call runs a pass.
  int32_t lngInterval = 0;
  std::string strRecordPattern;
  std::string strDateFormat;
  std::string strConnectionString;
  // Ends with a separator when backup is enabled.
  std::string strBackupFolder;
  bool blnBackupEnabled = false;
  // Where the records set aside by a pass are written, ending with a separator; empty when
  // they are only counted and reported.
  std::string reject_folder;
  // Hours a call may wait, staged, for its last records before it is set aside; 0: for good.
  int32_t wait_hours = 72;
  // The days the backup and the reject folder keep their files; 0 keeps them for ever.
  int32_t backup_days = 0;
  int32_t reject_days = 0;
  // The file the metrics of every pass are written to; empty when there is none.
  std::string metrics_file;
};

}  // namespace tollaven
