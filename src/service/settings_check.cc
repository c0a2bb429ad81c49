/*
 * Tries out an installation's settings without starting the service. CheckSettings hands its
 * result by reference to a Checker, whose Run loads the INI file and stops there if it has nothing
 * to read. Otherwise a series of checks takes values from the file, keeps some of them in the
 * result's variables and appends a text for what is wrong. The checks catch their own exceptions,
 * so a failure in one does not hide what the next would find. The data folder is looked at before
 * the other folders, because the verdict on them depends on it.
 */
#include "service/settings_check.h"

#include <exception>
#include <memory>

#include "base/ascii.h"
#include "platform/connection_string.h"
#include "platform/database.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/ini_reader.h"
#include "platform/path.h"
#include "platform/regexp.h"
#include "service/settings.h"
#include "staging/data_folder.h"
#include "staging/staging_statements.h"
#include "util/installation.h"
#include "util/number.h"
#include "util/settings_keys.h"

namespace tollaven {
namespace {

// Keeps the last character even when it is a separator, so the root "/" does not become an empty
// path; "/a/b//" gives "/a/b".
std::string WithoutSeparator(std::string path) {
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  return path;
}

// Made for a single Run: it borrows the environment, the folder, the engine and the result, which
// must outlive it.
class Checker {
 public:
  Checker(Env& env, const std::string& folder, RegExp& engine, SettingsCheck& check)
      : env_(env), fs_(*env.file_system), folder_(folder), engine_(engine), check_(check) {}

  void Run() {
    ini_path_ = fs_.BuildPath(folder_, kIniFileName);
    ini_ = env_.NewIniReader();
    try {
      ini_->SetFile(ini_path_);
    } catch (const std::exception& e) {
      FileProblem(std::string(e.what()) + "; the start fails");
      return;
    }
    // A missing file shows here, as a count below 1, and not as an exception from SetFile.
    if (ini_->Count() < 1) {
      FileProblem("not found; the start fails with \"INI file not found\"");
      return;
    }
    // Comes first so that a misspelt key is named before the problems its absence causes:
    // "RegExp=x" is listed ahead of the complaint that RegExp1 is required.
    for (const SettingProblem& p : CheckSectionKeys(*ini_, kIniSection, ServiceKeys())) {
      check_.problems.push_back(ProblemText(ini_path_, p));
    }
    CheckInterval();
    CheckPattern();
    CheckDateFormat();
    CheckDurations();
    CheckDatabase();
    CheckFolders();
  }

 private:
  // The fallback is what an absent key counts as, so it has to match the start's own default or
  // the check judges a value that the start would not use.
  std::string Value(const char* key, const std::string& fallback) {
    return ini_->Read(kIniSection, key, fallback);
  }
  // The line of the key's first occurrence, which counts; 0 when it is absent.
  int LineOf(const char* key) const {
    const std::string lowered = LowerAscii(key);
    for (const IniReader::Occurrence& o : ini_->Occurrences(kIniSection)) {
      if (LowerAscii(o.key) == lowered) return o.line;
    }
    return 0;
  }
  void Problem(const char* key, const std::string& text) {
    check_.problems.push_back(ProblemText(ini_path_, {kIniSection, key, LineOf(key), text}));
  }
  // For problems that belong to no key: only the path stands before the text. It does not touch
  // `ini_`, so it also works when the file could not be loaded.
  void FileProblem(const std::string& text) {
    check_.problems.push_back(ProblemText(ini_path_, {"", "", 0, text}));
  }

  void CheckInterval() {
    try {
      const int32_t interval = ParseInt32(Value("Interval", "1"), "Interval");
      if (interval < 1)
        Problem("Interval", std::to_string(interval) + " is below 1 and counts as 1");
      // Stores the value that counts, not the one written: Interval=0 is reported and kept as 1.
      // Text that does not convert leaves the variable as it was.
      check_.vars.lngInterval = interval < 1 ? 1 : interval;
    } catch (const std::exception& e) {
      Problem("Interval", std::string(e.what()) + "; the start fails");
    }
  }

  void CheckPattern() {
    RecordPatternSettings& pattern = check_.pattern;
    pattern = {Value("RegExp1", ""), Value("RegExp2", ""), Value("RegExp3", "")};
    // Returning here leaves `pattern_compiles` false, so a caller does not try capture files with
    // an engine that holds no pattern from these settings.
    if (pattern.regexp1.empty()) {
      Problem("RegExp1", "required: the record pattern's first line; the start fails without it");
      return;
    }
    if (pattern.regexp2.empty() && !pattern.regexp3.empty()) {
      Problem("RegExp3", "ignored, as RegExp2 is empty");
    }
    check_.vars.strRecordPattern =
        JoinRecordPattern(pattern.regexp1, pattern.regexp2, pattern.regexp3);
    try {
      // The switches are set on the caller's engine before the pattern is checked with it, and
      // stay set afterwards for trying capture files.
      engine_.SetGlobal(true);
      engine_.SetIgnoreCase(true);
      engine_.SetMultiline(true);
      // Warnings are listed without key or line and do not keep `pattern_compiles` from becoming
      // true; an exception does.
      for (const std::string& warning : CheckRecordPattern(engine_, pattern)) {
        check_.problems.push_back(ProblemText(ini_path_, {kIniSection, "", 0, warning}));
      }
      check_.pattern_compiles = true;
    } catch (const std::exception& e) {
      // Filed under RegExp1 even when the fault lies in RegExp2 or RegExp3, as the three are
      // compiled as one pattern.
      Problem("RegExp1", std::string(e.what()) + "; the start fails");
    }
  }

  void CheckDateFormat() {
    const std::string format = Value("DateFormat", "dd/mm");
    check_.vars.strDateFormat = format;
    // The comparison is exact, so "DD/MM" is a problem, but the format has been stored as written
    // all the same.
    if (format != "dd/mm" && format != "mm/dd") {
      Problem("DateFormat", "\"" + format +
                                "\" reads dates month first; only dd/mm, in lower case, puts the "
                                "day first (write mm/dd for month first)");
    }
  }

  void CheckDurations() {
    try {
      const int32_t hours = ParseInt32(Value("WaitHours", "72"), "WaitHours");
      if (hours < 0) {
        Problem("WaitHours", std::to_string(hours) +
                                 " is below 0: 0 (calls wait for good) or a number of hours; the "
                                 "start fails");
      }
    } catch (const std::exception& e) {
      Problem("WaitHours", std::string(e.what()) + "; the start fails");
    }
    for (const char* key : {"BackupDays", "RejectDays"}) {
      try {
        // Called for its exception alone; the days are not kept. The try stands inside the loop so
        // that a bad BackupDays does not hide a bad RejectDays.
        RetentionDays(key, Value(key, "0"), ini_path_);
      } catch (const std::exception& e) {
        Problem(key, std::string(e.what()) + "; the start fails");
      }
    }
  }

  // Goes from the text to the database to its table: a string that does not parse is not opened,
  // and a database that does not open is not probed.
  void CheckDatabase() {
    const std::string cs = Value("ConnectionString", DefaultConnectionString(folder_));
    check_.vars.strConnectionString = cs;
    try {
      ParseConnectionString(cs, folder_);
    } catch (const std::exception& e) {
      Problem("ConnectionString", e.what());
      return;
    }
    try {
      std::unique_ptr<DatabaseConnection> database = env_.NewDatabase();
      database->OpenReadOnly(cs);
      // A trap of its own keeps a missing table apart from a database that cannot be opened, and
      // lets Close run after a failed probe.
      try {
        database->Prepare(kTableProbe, "check");
      } catch (const std::exception& e) {
        Problem("ConnectionString", "the staging database " + database->DatabasePath() +
                                        " lacks the table cdr of the schema: " + e.what());
      }
      database->Close();
    } catch (const std::exception& e) {
      Problem("ConnectionString",
              "the staging database cannot be opened: " + std::string(e.what()));
    }
  }

  void CheckFolders() {
    const std::string data = fs_.BuildPath(folder_, "data/");
    // Must be stored before the first CheckFolder, which reads it to tell what lies below the data
    // folder. The ending "/" matters too: a relative folder is appended to it directly.
    check_.vars.strDataFolder = data;
    // The data folder may be a link: the package's is one, made by root beside the executable.
    CheckFolder(nullptr, "the data folder", data);

    std::string backup = Value("BackupFolder", "");
    // An empty value turns the backup off, and then no folder is checked.
    check_.vars.blnBackupEnabled = !backup.empty();
    if (!backup.empty()) {
      backup = NormaliseBackupFolder(backup, data);
      check_.vars.strBackupFolder = backup;
      if (CheckFolder("BackupFolder", "the backup folder", backup)) {
        try {
          if (IsTheDataFolder(fs_, backup, data)) {
            Problem("BackupFolder", backup + " is the data folder " + data + "; the start fails");
          }
        } catch (const std::exception&) {
          // The data folder is missing: said above.
        }
      }
    }
    std::string reject = Value("RejectFolder", kDefaultRejectFolder);
    if (!reject.empty()) {
      reject = NormaliseRejectFolder(reject, data);
      check_.vars.reject_folder = reject;
      CheckFolder("RejectFolder", "the reject folder", reject);
    }
    std::string metrics = Value("MetricsFile", "");
    if (!metrics.empty()) {
      // A relative metrics file lies beside the executable, not below the data folder as a
      // relative backup folder does: "t.prom" in "/opt/tollaven" is "/opt/tollaven/t.prom".
      if (!IsAbsolutePath(metrics)) metrics = fs_.BuildPath(folder_, metrics);
      check_.vars.metrics_file = metrics;
      // Looks at the folder and not at the file, which need not exist yet.
      const std::string parent = fs_.ParentFolder(metrics);
      const FileSystem::FolderState state = fs_.InspectFolder(parent);
      if (!state.is_folder) {
        Problem("MetricsFile", "the folder " + parent + " of " + metrics + " is missing");
      } else if (!state.writable) {
        Problem("MetricsFile",
                "the folder " + parent + " of " + metrics + " is not writable by this user");
      }
    }
  }

  // Whether the folder is there; a problem when it is no folder, a link below the data folder,
  // not writable, or missing where the start cannot make it.
  bool CheckFolder(const char* key, const std::string& what, const std::string& path) {
    // A null `key` stands for the data folder, which no setting names; its problems go to the file
    // as a whole.
    const auto problem = [&](const std::string& text) {
      if (key != nullptr) {
        Problem(key, text);
      } else {
        FileProblem(what + " " + text);
      }
    };
    const std::string bare = WithoutSeparator(path);
    const FileSystem::FolderState state = fs_.InspectFolder(bare);
    if (!state.exists) {
      const std::string parent = fs_.ParentFolder(bare);
      // Below a data folder that the start makes first, the start makes it too.
      if (key != nullptr && parent == WithoutSeparator(check_.vars.strDataFolder)) {
        // Says nothing itself: when this is false, the check of the data folder has already
        // reported why. True here means that the start can make the folder, not that it exists.
        return data_makeable_;
      }
      // The start is taken to make the last folder of a path but not the one above it: for
      // "/nope/cdr" without "/nope" it fails.
      const FileSystem::FolderState above = fs_.InspectFolder(parent);
      if (!above.is_folder) {
        problem(path + " is missing, and so is " + parent + "; the start fails");
      } else if (!above.writable) {
        problem(path + " is missing and cannot be made: " + parent +
                " is not writable by this user; the start fails");
      } else if (key == nullptr) {
        data_makeable_ = true;
      }
      // Also the answer for a folder elsewhere that the start can make. No problem is reported
      // then, and CheckFolders skips the comparison with the data folder.
      return false;
    }
    // A prefix test on the texts of the paths. As `data` ends with a separator,
    // "/opt/tollaven/data2/" is not below "/opt/tollaven/data/", and the size test leaves out the
    // data folder itself.
    const std::string& data = check_.vars.strDataFolder;
    if (!state.is_folder) {
      problem(path + " is not a folder");
    } else if (state.is_link && key != nullptr && path.size() > data.size() &&
               path.compare(0, data.size(), data) == 0) {
      problem(path +
              " is a symbolic link in the shared data folder, which whoever may write "
              "there could point elsewhere");
    } else if (!state.writable) {
      problem(path + " is not writable by this user");
    }
    // A data folder that exists but is not writable still counts as there, so missing folders
    // below it add no problem of their own.
    if (key == nullptr) data_makeable_ = state.is_folder;
    return state.is_folder;
  }

  Env& env_;
  FileSystem& fs_;
  const std::string& folder_;
  RegExp& engine_;
  SettingsCheck& check_;
  std::string ini_path_;
  // Empty until Run sets it; Value and LineOf must not be called before.
  std::unique_ptr<IniReader> ini_;
  // The data folder is there, or the start can make it.
  bool data_makeable_ = false;
};

}  // namespace

SettingsCheck CheckSettings(Env& env, const std::string& executable_folder, RegExp& engine) {
  SettingsCheck check;
  Checker(env, executable_folder, engine, check).Run();
  return check;
}

}  // namespace tollaven
