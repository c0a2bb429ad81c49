#include "service/status_report.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/staging_state.h"
#include "platform/database.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/ini_reader.h"
#include "platform/instance_lock.h"
#include "platform/window.h"
#include "service/pass_status.h"
#include "service/settings.h"
#include "staging/file_names.h"
#include "util/exit_status.h"
#include "util/json_text.h"

namespace tollaven {
namespace {

// What the folders hold.
struct FolderState {
  bool readable = false;
  int64_t capture_files = 0;
  int64_t tmp_files = 0;
  std::string oldest_tmp;  // by the creation stamp in the name
  std::string oldest_key;
  bool rejects_readable = false;
  int64_t reject_files = 0;
  // The first folder this user may not list, with the description; empty when none.
  std::string denied;
};

// The creation stamp of "<site>_<yyyymmddhhnnss>..." as a sort key; names without one sort
// after every stamp.
std::string StampKey(const std::string& name) {
  if (const std::optional<std::string_view> stamp = StampOf(name)) return std::string(*stamp);
  return "~" + name;
}

void CountTmp(FolderState& state, const std::string& name) {
  if (!IsTempName(name)) return;
  ++state.tmp_files;
  const std::string key = StampKey(name);
  if (state.oldest_tmp.empty() || key < state.oldest_key) {
    state.oldest_tmp = name;
    state.oldest_key = key;
  }
}

FolderState ReadFolders(FileSystem& fs, const std::string& data_folder,
                        const std::string& reject_folder) {
  FolderState state;
  try {
    for (const FileEntry& file : fs.ListFiles(data_folder)) {
      if (IsCaptureFileName(file.name)) ++state.capture_files;
      CountTmp(state, file.name);
    }
    state.readable = true;
  } catch (const AccessDeniedError&) {
    state.denied = data_folder;
  } catch (const std::exception&) {
    // Nothing to lose: the folder cannot be read, and the state says it was not (readable).
  }
  if (reject_folder.empty()) return state;
  try {
    for (const FileEntry& file : fs.ListFiles(reject_folder)) {
      if (file.name.ends_with(kRejectSuffix)) ++state.reject_files;
      // Shared with the data folder (a reject folder "."), a temporary name is counted once.
      if (reject_folder != data_folder) CountTmp(state, file.name);
    }
    state.rejects_readable = true;
  } catch (const AccessDeniedError&) {
    if (state.denied.empty()) state.denied = reject_folder;
  } catch (const std::exception&) {
    // Made at the next start when it is not there: nothing set aside yet. A folder that is
    // closed to this user tells as much as one that is missing, so that counts as denied.
    if (!fs.FolderExists(reject_folder)) state.rejects_readable = true;
  }
  return state;
}

// What to tell a user who may not read the installation's files.
std::string AccessDenied(const std::string& path) {
  return "permission denied: " + path + "; " + kAccessHint;
}

std::string Plural(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One site's counts by letter, as JSON members without the outer braces ("A": 3, "B": 1) or as
// plain text (A 3, B 1). The empty string comes back when there are none.
std::string Staying(const SiteStagingState& site, bool json) {
  std::string out;
  for (const auto& [letter, count] : site.staying_by_letter) {
    if (json) {
      out += (out.empty() ? "" : ", ") + JsonString(letter) + ": " + std::to_string(count);
    } else {
      out += (out.empty() ? "" : ", ") + letter + " " + std::to_string(count);
    }
  }
  return out;
}

// A key missing from the status file shows as "?" instead of failing the report.
std::string Value(const std::map<std::string, std::string>& pass, const std::string& key) {
  const auto it = pass.find(key);
  return it == pass.end() ? std::string("?") : it->second;
}

std::string LastPassText(const std::optional<std::map<std::string, std::string>>& pass,
                         const std::string& path) {
  if (!pass) return "Last pass: none recorded in " + path;
  const auto& p = *pass;
  std::string duration = Value(p, "duration_ms");
  if (duration != "?") {
    const long long ms = std::stoll(duration);
    duration = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1) + " s";
  }
  // A count as the status file gives it ("?" when it lacks the key), with its noun.
  const auto counted = [&p](const std::string& key, const std::string& noun) {
    const std::string n = Value(p, key);
    return n + " " + noun + (n == "1" ? "" : "s");
  };
  const std::string rows_left = Value(p, "rows_left_staged") == "null"
                                    ? std::string("rows left staged not counted")
                                    : counted("rows_left_staged", "row") + " left staged";
  std::string text = "Last pass: " + Value(p, "start") + ", " + duration + ": " +
                     counted("capture_files_read", "capture file") + " read, " +
                     counted("records_staged", "record") + " staged, " +
                     counted("lines_exported", "line") + " exported, " +
                     counted("export_files_written", "export file") + " written, " +
                     counted("rows_deleted", "row") + " deleted, " + rows_left + ", " +
                     counted("records_set_aside", "record") + " set aside, ";
  // Keys a status file of an earlier version lacks; said only when something was set aside.
  const std::string unmatched = Value(p, "unmatched_lines");
  if (unmatched != "?" && unmatched != "0") {
    text += counted("unmatched_lines", "line") + " not matched by the record pattern set aside, ";
  }
  const std::string whole = Value(p, "capture_files_set_aside");
  if (whole != "?" && whole != "0") {
    text += counted("capture_files_set_aside", "capture file") +
            " set aside whole (no record matched the record pattern), ";
  }
  const std::string old_files = Value(p, "old_files_removed");
  if (old_files != "?" && old_files != "0") {
    text += counted("old_files_removed", "old file") + " removed, ";
  }
  const std::string errors = Value(p, "errors");
  if (errors == "0") return text + "no error";
  std::string first;
  for (const char c : Value(p, "first_error")) {
    if (c == '\n') continue;
    first += c == '\r' ? '/' : c;
  }
  return text + "failed with " + errors + (errors == "1" ? " error: " : " errors, the first: ") +
         first;
}

// What --status reads, before it says it in either form.
struct StatusFacts {
  std::string data_folder;
  std::string reject_folder;  // empty when there is none
  std::optional<bool> running;
  std::string running_error;
  std::optional<StagingState> staging;
  std::string database_path;
  std::string database_error;
  FolderState folders;
  std::string status_path;
  std::string status_text;
  std::optional<std::map<std::string, std::string>> last_pass;
  std::string status_error;
  bool denied = false;  // something this user may not read
};

// What the staging database holds, read-only; `f.database_error` says why it could not be read.
void ReadStaging(Env& env, const std::string& connection_string, StatusFacts& f) {
  try {
    std::unique_ptr<DatabaseConnection> database = env.new_database ? env.NewDatabase() : nullptr;
    if (!database) throw std::runtime_error("no database connection");
    database->OpenReadOnly(connection_string);
    f.database_path = database->DatabasePath();
    f.staging = ReadStagingState(*database);
    database->Close();
  } catch (const AccessDeniedError& e) {
    const std::string what = e.what();
    const std::string prefix = "permission denied: ";
    f.database_error = AccessDenied(what.starts_with(prefix) ? what.substr(prefix.size()) : what);
    f.denied = true;
  } catch (const std::exception& e) {
    f.database_error = e.what();
  }
}

// The status file of the last pass; none, or one that cannot be read, means no pass to show.
void ReadLastPass(FileSystem& fs, StatusFacts& f) {
  try {
    f.status_text = fs.ReadAll(f.status_path);
    std::map<std::string, std::string> values;
    if (ReadFlatJsonObject(f.status_text, values)) f.last_pass = std::move(values);
  } catch (const AccessDeniedError&) {
    f.status_error = AccessDenied(f.status_path);
    f.denied = true;
  } catch (const std::exception&) {
    // Nothing to lose: no status file (or none that can be read) means no pass to show.
  }
}

StatusFacts ReadStatusFacts(Env& env, const std::string& executable_folder,
                            const std::string& data_folder) {
  FileSystem& fs = *env.file_system;
  StatusFacts f;
  f.data_folder = data_folder;

  // The settings the report needs, without the start's side effects.
  std::string connection_string = DefaultConnectionString(executable_folder);
  f.reject_folder = kDefaultRejectFolder;
  try {
    if (env.new_ini_reader) {
      std::unique_ptr<IniReader> ini = env.NewIniReader();
      ini->SetFile(fs.BuildPath(executable_folder, kIniFileName));
      if (ini->Count() >= 1) {
        connection_string = ini->Read(kIniSection, "ConnectionString", connection_string);
        f.reject_folder = ini->Read(kIniSection, "RejectFolder", f.reject_folder);
      }
    }
  } catch (const std::exception&) {
    // The defaults stand.
  }
  if (!f.reject_folder.empty()) {
    f.reject_folder = NormaliseRejectFolder(f.reject_folder, data_folder);
  }

  // Whether the service runs: it holds the installation's lock for as long as it does.
  try {
    f.running = env.instance_lock->IsHeld(executable_folder);
  } catch (const std::exception& e) {
    f.running_error = e.what();
  }

  ReadStaging(env, connection_string, f);
  f.folders = ReadFolders(fs, data_folder, f.reject_folder);
  f.denied = f.denied || !f.folders.denied.empty();

  f.status_path = StatusFilePath(fs, connection_string, executable_folder);
  ReadLastPass(fs, f);
  return f;
}

// As the LSB's status actions answer: unknown when what tells could not be read.
int StatusExit(const StatusFacts& f) {
  return !f.running || !f.staging || f.denied ? kStatusUnknown
         : *f.running                         ? kStatusRunning
                                              : kStatusNotRunning;
}

// The facts as one JSON object on one line.
std::string StatusJson(const StatusFacts& f) {
  std::string j = "{\"running\": " +
                  (f.running ? std::string(*f.running ? "true" : "false") : std::string("null")) +
                  ", \"database\": " + JsonString(f.database_path) + ", \"database_error\": " +
                  (f.staging ? std::string("null") : JsonString(f.database_error));
  if (f.staging) {
    j += ", \"rows_staged\": " + std::to_string(f.staging->rows()) +
         ", \"groups_waiting\": " + std::to_string(f.staging->groups_waiting()) + ", \"sites\": [";
    bool first = true;
    for (const SiteStagingState& s : f.staging->sites) {
      j += std::string(first ? "" : ", ") + "{\"site\": " + std::to_string(s.site) +
           ", \"rows_staged\": " + std::to_string(s.rows) +
           ", \"groups_waiting\": " + std::to_string(s.groups_waiting) + ", \"oldest_waiting\": " +
           (s.groups_waiting > 0 ? JsonString(s.oldest_waiting) : std::string("null")) +
           ", \"staying_by_letter\": {" + Staying(s, true) + "}}";
      first = false;
    }
    j += "]";
  } else {
    j += ", \"rows_staged\": null, \"groups_waiting\": null, \"sites\": null";
  }
  const auto count = [](bool known, int64_t n) {
    return known ? std::to_string(n) : std::string("null");
  };
  j += ", \"data_folder\": " + JsonString(f.data_folder) +
       ", \"capture_files_waiting\": " + count(f.folders.readable, f.folders.capture_files) +
       ", \"tmp_files\": " + count(f.folders.readable, f.folders.tmp_files) +
       ", \"oldest_tmp_file\": " +
       (f.folders.oldest_tmp.empty() ? std::string("null") : JsonString(f.folders.oldest_tmp)) +
       ", \"reject_folder\": " +
       (f.reject_folder.empty() ? std::string("null") : JsonString(f.reject_folder)) +
       ", \"reject_files\": " + count(f.folders.rejects_readable, f.folders.reject_files) +
       ", \"folder_error\": " +
       (f.folders.denied.empty() ? std::string("null")
                                 : JsonString(AccessDenied(f.folders.denied))) +
       ", \"status_file\": " + JsonString(f.status_path) + ", \"status_file_error\": " +
       (f.status_error.empty() ? std::string("null") : JsonString(f.status_error)) +
       ", \"last_pass\": ";
  if (f.last_pass) {
    // The status file is a JSON object already; its line ends lie between its members.
    for (const char c : f.status_text) {
      if (c != '\n' && c != '\r') j += c;
    }
  } else {
    j += "null";
  }
  return j + "}";
}

// The facts as lines for a terminal.
void PrintStatusText(const StatusFacts& f, Window& out) {
  if (f.running) {
    out.PrintLine(*f.running ? "Service: running" : "Service: not running");
  } else {
    out.PrintLine("Service: unknown (" + f.running_error + ")");
  }

  if (f.staging) {
    out.PrintLine("Staging database " + f.database_path + ": " +
                  Plural(f.staging->rows(), "row", "rows") + " staged, " +
                  Plural(f.staging->groups_waiting(), "call", "calls") +
                  " waiting for the last leg");
    for (const SiteStagingState& s : f.staging->sites) {
      std::string line = "Site " + std::to_string(s.site) + ": " + Plural(s.rows, "row", "rows") +
                         " staged, " + Plural(s.groups_waiting, "call", "calls") +
                         " waiting for the last leg";
      if (s.groups_waiting > 0) {
        const std::string from =
            s.oldest_waiting.empty() ? std::string("a record without date") : s.oldest_waiting;
        line += " (the oldest from " + from + ")";
      }
      if (!s.staying_by_letter.empty()) line += ", staged for good by letter: " + Staying(s, false);
      out.PrintLine(line);
    }
  } else {
    out.PrintLine("Staging database could not be read: " + f.database_error);
  }
  if (f.folders.readable) {
    std::string line = "Data folder " + f.data_folder + ": " +
                       Plural(f.folders.capture_files, "capture file", "capture files") +
                       " waiting, " +
                       Plural(f.folders.tmp_files, std::string(kTempSuffix) + " file",
                              std::string(kTempSuffix) + " files") +
                       " left by failed passes";
    if (!f.folders.oldest_tmp.empty()) line += " (the oldest " + f.folders.oldest_tmp + ")";
    out.PrintLine(line);
  } else if (f.folders.denied == f.data_folder) {
    out.PrintLine("Data folder " + f.data_folder + ": " + AccessDenied(f.data_folder));
  } else {
    out.PrintLine("Data folder " + f.data_folder + ": could not be read");
  }
  if (f.reject_folder.empty()) {
    out.PrintLine("Reject folder: none (RejectFolder is empty)");
  } else if (f.folders.rejects_readable) {
    out.PrintLine("Reject folder " + f.reject_folder + ": " +
                  Plural(f.folders.reject_files, "reject file", "reject files"));
  } else if (f.folders.denied == f.reject_folder) {
    out.PrintLine("Reject folder " + f.reject_folder + ": " + AccessDenied(f.reject_folder));
  } else {
    out.PrintLine("Reject folder " + f.reject_folder + ": could not be read");
  }
  out.PrintLine(f.status_error.empty() ? LastPassText(f.last_pass, f.status_path)
                                       : "Last pass: " + f.status_error);
}

}  // namespace

int PrintStatus(Env& env, const std::string& executable_folder, const std::string& data_folder,
                bool json) {
  const StatusFacts facts = ReadStatusFacts(env, executable_folder, data_folder);
  if (json) {
    env.window->PrintLine(StatusJson(facts));
  } else {
    PrintStatusText(facts, *env.window);
  }
  return StatusExit(facts);
}

}  // namespace tollaven
