#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "util/installation.h"

namespace tollaven {

inline constexpr const char* kServiceTitle = "Vantreso Tollaven Service";
// The reject folder when the INI file names none: below the data folder.
inline constexpr const char* kDefaultRejectFolder = "rejected";

// The keys of the section [TollavenSvc], as the manual writes them; every other key of the
// section is a typing error or a setting of another version.
inline const std::vector<std::string>& ServiceKeys() {
  static const std::vector<std::string> keys = {
      "Interval",     "RegExp1",      "RegExp2",   "RegExp3",    "DateFormat", "ConnectionString",
      "BackupFolder", "RejectFolder", "WaitHours", "BackupDays", "RejectDays", "MetricsFile"};
  return keys;
}

// The connection string with the value of every "PWD" or "Password" entry (any case) replaced
// by asterisks, whatever its form: plain up to the next ";", or in braces or double or single
// quotes up to the closing one (which a doubled closing character does not close), with any
// ";" inside. The entries inside a braced or quoted value of another key are masked the same
// way ("Extended Properties={Driver=x;PWD=secret}"). Everything else stays as it was.
std::string MaskPasswords(const std::string& connection_string);

// The record pattern from its three lines: RegExp2 follows after CR LF when not empty, and
// RegExp3 only after a RegExp2.
std::string JoinRecordPattern(const std::string& regexp1, const std::string& regexp2,
                              const std::string& regexp3);

// The backup folder as configured (not empty), ending with a separator, and under the data
// folder unless it is absolute by the platform's conventions ("/" in front on POSIX; a drive
// letter or a UNC path on Windows).
std::string NormaliseBackupFolder(const std::string& configured, const std::string& data_folder);

// The reject folder as configured (not empty), made a folder path as the backup folder is:
// ending with a separator, and under the data folder unless it is absolute.
std::string NormaliseRejectFolder(const std::string& configured, const std::string& data_folder);

// The days a retention setting ("BackupDays", "RejectDays") keeps a folder's files, from its
// value: a whole number from 0 (keep for ever, also for an empty value) to kMostRetentionDays.
// Throws an Error naming the key, the value and the settings file `ini_path` for anything else.
int32_t RetentionDays(const std::string& key, const std::string& value,
                      const std::string& ini_path);

}  // namespace tollaven
