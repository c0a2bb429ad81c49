// The crash-state explorer: what a power cut may leave at every durable step of a pass, and
// whether the next pass makes it whole again.
//
// Each scenario sets up an installation's folders (capture files in the data folder, a staging
// database made from the schema) and runs its passes in this process, on the POSIX file system
// and SQLite under the recording wrappers: the recording file system and the recording SQLite
// VFS log every durable step in order (writes with offset and bytes, truncations, fsyncs of
// files and folders, creates, renames, unlinks). After each step (a crash point), the model of
// crash_model.h gives the states a power cut may leave there: all of them where they are few,
// else a seeded sample. Each state is built in a fresh folder, and the next pass runs on it (the
// roll-forward included) and is checked:
//   - the database passes "PRAGMA integrity_check";
//   - no capture file is lost: each is still in the data folder (under its name or claimed),
//     or in the backup folder with its bytes (backup on), or set aside whole, or deleted
//     (backup off) with its calls accounted for;
//   - every call of a capture file that is gone is in exactly one export file (".dat", or a
//     ".tmp" that the ledger says is to be named), still staged, or in a reject file; no call
//     is in two;
//   - no ".tmp" is left that holds a call also found elsewhere.
// In the scenario of the capture program, the start after the cut publishes the ".part" files
// it left first, and the capture files to account for are those that the crash state holds.
// Then passes run until the data folder holds no capture file, and every call of the scenario
// must be in exactly one place, with no ".tmp" left, an empty ledger and every export line
// whole.
//
//   tollaven_crash_explorer [--long] [--seed S] [--scenario NAME] [--states N] [--steps]
// Without --long: the short form (the named cases, and a seeded few states at every few crash
// points of every scenario), as the tests run it. --long: every crash point of every scenario,
// every state where at most N (default 24) are possible, else N sampled.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "capture/capture_file_writer.h"
#include "crash/crash_model.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/append_file-posix.h"
#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-posix.h"
#include "platform/file_system-recording.h"
#include "platform/guid-posix.h"
#include "platform/regexp-pcre2.h"
#include "platform/standard_random.h"
#include "support/crlf_lines.h"
#include "support/durable_log.h"
#include "support/durable_recording.h"
#include "support/rename_without_flag.h"
#include "support/staging_database.h"
#include "util/report.h"

namespace {

namespace fs = std::filesystem;
using namespace tollaven;
using namespace tollaven::testing_support;
using Steady = std::chrono::steady_clock;

constexpr const char* kProcedure = "tmrServiceProcess_Timer";
// The example settings' record pattern: RegExp1, RegExp2 and RegExp3 joined with CR LF.
constexpr const char* kRecordPattern =
    "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ ]+\\d\\d \\d{5}.*)?(?:\r\n&\\d\\d:\\d\\d.*)?";
constexpr size_t kExportLineLength = 175;

std::string Pad(int value, size_t width) {
  std::string text = std::to_string(value);
  return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The calls of a scenario: each carries a token of its own, a number that the export line
// shows, the staged row holds and a reject file keeps: "07nnnnnn11" as a call's number,
// "0041nnnnnn22" in the second line of a leg set aside, "8nnnnn" as the trunk of the legs of a
// call of several legs.
class Corpus {
 public:
  // A capture file of `calls` calls of every kind: single calls, calls of three legs, a leg
  // without its call (set aside), a line that is no record (set aside). With `open_leg`, it ends
  // with the first leg of a call whose other legs start the next file of the site (OpenedLegs).
  std::string File(int calls, bool open_leg = false) {
    std::string text;
    for (int i = 0; i < calls; ++i) {
      const int serial = next_++;
      const std::string trunk = Pad(serial % 4, 2);
      switch (i % 4) {
        case 0:
          Line(text, "N 001 00 DN2011  T0001" + trunk + " 14/02 09:05 00:01:30 " + Token(serial));
          Line(text, "   00 00012 0000 000");
          Line(text, "&00:05");
          break;
        case 1: {  // a call of three legs on a trunk of its own, which its lines show
          const std::string trunk_token = TrunkToken(serial);
          Line(text, "S 006 00 T" + trunk_token + " DN2016  14/02 11:00 00:02:00");
          Line(text, "   00 00000 0000 000 0049301234567890");
          Line(text, "X 006 00 T" + trunk_token + " DN2017  14/02 11:02 00:03:00");
          Line(text, "   00 00000 0000 000");
          Line(text, "E 006 00 T" + trunk_token + " DN2018  14/02 11:05 00:01:00");
          Line(text, "   00 00000 0000 000");
          break;
        }
        case 2:  // a leg without its call, on a trunk of its own: set aside
          Line(text, "X 009 00 DN3002  T000399 14/02 13:04");
          Line(text, "   00 00002 0000 000 " + LegToken(serial));
          break;
        default:
          Line(text, "not a record " + Token(serial));
          break;
      }
    }
    if (open_leg) {
      open_trunk_ = TrunkToken(next_++);
      Line(text, "S 007 00 T" + open_trunk_ + " DN2016  14/02 12:00 00:02:00");
      Line(text, "   00 00000 0000 000");
    }
    return text;
  }
  // The other legs of the call that File(..., true) opened, for the head of the next file.
  std::string OpenedLegs() {
    std::string text;
    Line(text, "X 007 00 T" + open_trunk_ + " DN2017  14/02 12:02 00:03:00");
    Line(text, "   00 00000 0000 000");
    Line(text, "E 007 00 T" + open_trunk_ + " DN2018  14/02 12:05 00:01:00");
    Line(text, "   00 00000 0000 000");
    return text;
  }
  // A file with text but no record: set aside whole.
  std::string NoRecords() { return "nothing that matches " + Token(next_++) + "\r\n"; }

  static std::string Token(int serial) { return "07" + Pad(serial, 6) + "11"; }
  static std::string LegToken(int serial) { return "0041" + Pad(serial, 6) + "22"; }
  // The trunk of a call of several legs: "8" and five digits.
  static std::string TrunkToken(int serial) { return "8" + Pad(serial % 100000, 5); }

  // The tokens in a text: the runs of digits that have a token's form. A trunk's token is
  // one per leg: it is given with "/" and the letter its line begins with ("800011/X"), so that
  // the legs of a call are each accounted for (a cut may set aside the leg it cut and leave the
  // others staged).
  static void Tokens(const std::string& text, const std::function<void(const std::string&)>& f) {
    size_t i = 0;
    char letter = text.empty() ? ' ' : text[0];
    while (i < text.size()) {
      if (text[i] < '0' || text[i] > '9') {
        if (text[i] == '\n' && i + 1 < text.size()) letter = text[i + 1];
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const size_t n = end - i;
      if ((n == 10 && text.compare(i, 2, "07") == 0 && text.compare(end - 2, 2, "11") == 0) ||
          (n == 12 && text.compare(i, 4, "0041") == 0 && text.compare(end - 2, 2, "22") == 0)) {
        f(text.substr(i, n));
      } else if (n == 6 && text[i] == '8') {
        f(text.substr(i, n) + "/" + letter);
      }
      i = end;
    }
  }

 private:
  static void Line(std::string& text, const std::string& line) { text += line + "\r\n"; }
  int next_ = 100000;
  std::string open_trunk_;
};

// An installation's folders below a root: the staging database in the root, the data folder,
// its backup and reject folders inside it.
struct Root {
  std::string folder;  // canonical, without a separator at the end
  bool backup = true;
  bool reject_folder = true;

  std::string Data() const { return folder + "/data/"; }
  std::string Backup() const { return Data() + "backup/"; }
  std::string Rejected() const { return Data() + "rejected/"; }
  std::string Database() const { return folder + "/tollaven.dat"; }
  CaptureSettings Capture() const {
    CaptureSettings capture;
    capture.data_folder = Data();
    capture.record_pattern = kRecordPattern;
    capture.backup_enabled = backup;
    capture.backup_folder = backup ? Backup() : "";
    capture.connection_string = "Driver=SQLite3 ODBC Driver;Database=" + Database() +
                                ";LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
    capture.reject_folder = reject_folder ? Rejected() : "";
    return capture;
  }
  ExportSettings Exports() const {
    return ExportSettings{Data(), "dd/mm", reject_folder ? Rejected() : "", 0, 0};
  }
};

// One pass at 10:15 on 22 December 2013 and `minute` minutes, as the timer runs it. The
// entries it writes go to `events`.
PassReport Pass(const Root& root, FileSystem& file_system, int minute,
                std::vector<LoggedEvent>* events = nullptr) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  Pcre2RegExp regexp;
  regexp.SetGlobal(true);
  regexp.SetIgnoreCase(true);
  regexp.SetMultiline(true);
  SqliteConnection database(root.folder);
  FakeClock clock(LocalDateTime{2013, 12, 22, 10, 15 + minute, 0});
  clock.SetUnixTimeMs(1387703700000 + int64_t{60000} * minute);
  PosixGuidGenerator guid;
  StandardRandom random;
  Env env;
  env.file_system = &file_system;
  env.clock = &clock;
  env.random = &random;
  env.guid = &guid;
  const PassReport counts =
      RunTimerPass(root.Capture(), root.Exports(), env, regexp, database, kProcedure);
  if (events != nullptr) events->insert(events->end(), log.entries.begin(), log.entries.end());
  return counts;
}

// What a scenario starts from and runs.
struct Scenario {
  const char* name;
  bool backup;
  bool reject_folder;
  // Makes the folders' contents (the database is there already) and registers the capture
  // files it drops; may run passes of its own (not recorded).
  std::function<void(const Root&, Corpus&, std::map<std::string, std::string>&)> setup;
  // The recorded run: its passes (and whatever else it does), through `file_system`.
  std::function<void(const Root&, FileSystem&)> run;
  // Capture files that no pass can take (their claim fails): they stay in the data folder.
  std::set<std::string> stuck;
  // The run writes capture files as the capture program does: the next start publishes the
  // ".part" files a cut left, and the capture files to account for are those of the crash
  // state (what a cut left of each).
  bool capture_program;
  // The file system has no renames that refuse to replace: every such rename is a hard link
  // and an unlink, in the recorded run and in the passes after a crash.
  bool without_noreplace;
};

// The log of the run being recorded, for the append files a scenario's run makes.
DurableLog* g_recording = nullptr;

// The folders' contents as a pass left them, and where each token is.
struct Inventory {
  std::map<std::string, std::string> data;               // the data folder's files and their bytes
  std::map<std::string, std::string> backup;             // the backup folder's
  std::map<std::string, std::string> rejected;           // the reject folder's
  std::set<std::pair<std::string, std::string>> ledger;  // (kind, name)
  std::vector<StagedRow> staged;
  std::string integrity;
};

std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

std::string Query(const std::string& path, const std::string& sql,
                  std::vector<std::vector<std::string>>* rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return message;
  }
  sqlite3_stmt* stmt = nullptr;
  std::string error;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.push_back(text != nullptr ? text : "");
      }
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return error;
}

Inventory Take(const Root& root) {
  Inventory inv;
  inv.data = FilesIn(root.Data());
  inv.backup = FilesIn(root.Backup());
  inv.rejected = FilesIn(root.Rejected());
  std::vector<std::vector<std::string>> rows;
  const std::string error = Query(root.Database(), "PRAGMA integrity_check", &rows);
  inv.integrity = !error.empty() ? error : rows.empty() ? "no answer" : rows[0][0];
  rows.clear();
  Query(root.Database(), "SELECT kind, name FROM ledger", &rows);
  for (const auto& row : rows) inv.ledger.insert({row[0], row[1]});
  inv.staged = ReadStagedRows(root.Database());
  return inv;
}

bool IsTmp(const std::string& name) { return name.ends_with(".tmp"); }

// Where each token is: the places a call may be in once its capture file is gone.
struct Places {
  std::map<std::string, int> count;                       // token -> places
  std::map<std::string, std::vector<std::string>> where;  // token -> the places, for messages
  std::set<std::string> in_unnamed_tmp;     // tokens of ".tmp" files that no ledger entry names
  std::set<std::string> in_refeed_copy;     // tokens of copies a re-feed left unnamed
  std::vector<std::string> broken_exports;  // ".dat" files with a line that is not whole
};

Places Locate(const Inventory& inv) {
  Places p;
  const auto add = [&](const std::string& token, const std::string& place) {
    ++p.count[token];
    p.where[token].push_back(place);
  };
  const auto export_file = [&](const std::string& name, const std::string& content) {
    // A call of several legs is one call: its lines share a group identifier.
    std::set<std::string> calls;
    size_t index = 0;
    for (const std::string& line : CrLfLines(content)) {
      ++index;
      const std::string group = line.size() > 38 ? line.substr(2, 36) : "";
      const bool grouped = group.find_first_not_of(' ') != std::string::npos;
      Corpus::Tokens(line, [&](const std::string& token) {
        const std::string call = token + "@" + (grouped ? group : std::to_string(index));
        if (calls.insert(call).second) add(token, name);
      });
    }
  };
  for (const auto& [name, content] : inv.data) {
    if (name.ends_with(".dat")) {
      export_file(name, content);
      bool whole = content.size() >= 2 && content.ends_with("\r\n");
      for (const std::string& line : CrLfLines(content))
        whole = whole && line.size() == kExportLineLength;
      if (!whole) p.broken_exports.push_back(name);
    } else if (name.find("_refeed_") != std::string::npos &&
               (name.ends_with(".med") ||
                (name.ends_with(".med.staging") && inv.ledger.count({"capture", name}) == 0))) {
      // A reject file fed back and not yet staged holds its records.
      Corpus::Tokens(content, [&](const std::string& t) { add(t, name); });
    } else if (name.find(".refeed.tmp") != std::string::npos) {
      // A copy that a re-feed cut short left for the operator (the reject file may still hold
      // its records).
      Corpus::Tokens(content, [&](const std::string& t) { p.in_refeed_copy.insert(t); });
    } else if (IsTmp(name)) {
      if (inv.ledger.count({"export", name}) != 0) {
        export_file(name, content);
      } else {
        Corpus::Tokens(content, [&](const std::string& t) { p.in_unnamed_tmp.insert(t); });
      }
    } else if (name.ends_with(".rej")) {
      Corpus::Tokens(content, [&](const std::string& t) { add(t, name); });
    }
  }
  for (const auto& [name, content] : inv.rejected) {
    if (IsTmp(name)) {
      if (inv.ledger.count({"export", name}) == 0) {
        Corpus::Tokens(content, [&](const std::string& t) { p.in_unnamed_tmp.insert(t); });
        continue;
      }
    } else if (name.ends_with(".refed")) {
      continue;
    }
    Corpus::Tokens(content, [&](const std::string& t) { add(t, "rejected/" + name); });
  }
  // The legs of a call share its token: a call is staged as often as its most staged leg.
  std::map<std::string, std::map<std::string, int>> legs;  // token -> letter -> rows
  for (const StagedRow& row : inv.staged) {
    Corpus::Tokens(row.line1 + " " + row.line2 + " " + row.line3,
                   [&](const std::string& t) { ++legs[t][row.prefix]; });
    // (A row's lines are one record's: the letter of its first line is the row's.)
  }
  for (const auto& [token, letters] : legs) {
    int most = 0;
    for (const auto& [letter, rows] : letters) most = std::max(most, rows);
    for (int i = 0; i < most; ++i) add(token, "staged");
  }
  return p;
}

// In how many places a call is once its capture file is gone: once, unless the run without a
// crash keeps it nowhere (a record set aside without a reject folder is only reported).
int Expected(const std::map<std::string, int>& expected, const std::string& token) {
  const auto it = expected.find(token);
  return it == expected.end() ? 0 : it->second;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// The checks after the pass that follows a crash; the problems found, none when it holds.
std::vector<std::string> CheckAfterCrash(const Root& root, const Scenario& scenario,
                                         const std::map<std::string, std::string>& capture,
                                         const std::map<std::string, int>& expected) {
  std::vector<std::string> problems;
  const Inventory inv = Take(root);
  if (inv.integrity != "ok") problems.push_back("integrity_check: " + inv.integrity);
  const Places places = Locate(inv);
  std::set<std::string> gone_tokens;
  for (const auto& [name, content] : capture) {
    std::vector<std::string> tokens;
    Corpus::Tokens(content, [&](const std::string& t) { tokens.push_back(t); });
    const bool here = inv.data.count(name) != 0 || inv.data.count(name + ".staging") != 0;
    if (here) continue;
    gone_tokens.insert(tokens.begin(), tokens.end());
    const bool set_aside_whole = inv.rejected.count(name) != 0 || inv.data.count(name + ".rej");
    const auto kept = inv.backup.find(name);
    // (A reject file fed back is no capture file: its records are what counts.)
    if (scenario.backup && kept == inv.backup.end() && !set_aside_whole && name.ends_with(".med")) {
      problems.push_back("capture file lost: " + name);
    }
    if (kept != inv.backup.end() && kept->second != content) {
      problems.push_back("capture file changed in the backup folder: " + name);
    }
    for (const std::string& token : tokens) {
      const auto it = places.count.find(token);
      const int n = it == places.count.end() ? 0 : it->second;
      if (n == 0 && places.in_refeed_copy.count(token) != 0) continue;
      if (n != Expected(expected, token)) {
        problems.push_back("call " + token + " of " + name + " (gone) in " + std::to_string(n) +
                           " places" + (n > 0 ? ": " + Joined(places.where.at(token)) : ""));
      }
    }
  }
  for (const auto& [token, n] : places.count) {
    if (n > 1 && gone_tokens.count(token) == 0) {
      problems.push_back("call " + token + " in " + std::to_string(n) +
                         " places: " + Joined(places.where.at(token)));
    }
    if (places.in_unnamed_tmp.count(token) != 0) {
      problems.push_back("a .tmp left holds call " + token + ", also in " +
                         Joined(places.where.at(token)));
    }
  }
  return problems;
}

// The checks once the passes after a crash have settled.
std::vector<std::string> CheckSettled(const Root& root, const Scenario& scenario,
                                      const std::map<std::string, std::string>& capture,
                                      const std::map<std::string, int>& expected) {
  std::vector<std::string> problems;
  const Inventory inv = Take(root);
  if (inv.integrity != "ok") problems.push_back("integrity_check: " + inv.integrity);
  const Places places = Locate(inv);
  for (const std::string& name : places.broken_exports) {
    problems.push_back("an export file with a line cut short: " + name);
  }
  for (const auto& [name, content] : inv.data) {
    if (IsTmp(name) && name.find(".refeed.tmp") == std::string::npos) {
      problems.push_back("left: " + name);
    }
    if (name.ends_with(".staging")) problems.push_back("left claimed: " + name);
  }
  for (const auto& [name, content] : inv.rejected) {
    if (IsTmp(name)) problems.push_back("left: rejected/" + name);
  }
  for (const auto& [kind, name] : inv.ledger) {
    problems.push_back("ledger entry left: " + kind + " " + name);
  }
  for (const auto& [name, content] : capture) {
    if (scenario.stuck.count(name) != 0) {
      if (inv.data.count(name) == 0) problems.push_back("a file no pass can take moved: " + name);
      continue;
    }
    if (inv.data.count(name) != 0) problems.push_back("capture file not taken: " + name);
    Corpus::Tokens(content, [&](const std::string& token) {
      const auto it = places.count.find(token);
      const int n = it == places.count.end() ? 0 : it->second;
      if (n == 0 && places.in_refeed_copy.count(token) != 0) return;
      if (n != Expected(expected, token)) {
        problems.push_back("call " + token + " of " + name + " in " + std::to_string(n) +
                           " places" + (n > 0 ? ": " + Joined(places.where.at(token)) : ""));
      }
    });
  }
  return problems;
}

// The scenarios.
void Drop(const Root& root, std::map<std::string, std::string>& capture, const std::string& name,
          const std::string& content) {
  WriteFile(root.Data() + name, content);
  capture[name] = content;
}

// Runs a pass on the root and keeps a copy of the folders as the pass left them right before
// its first step that `at` accepts (the state a kill there leaves): the root then holds that
// copy.
void PassKilledAt(const Root& root, int minute, const std::function<bool(const std::string&)>& at) {
  PosixFileSystem posix;
  RecordingFileSystem recording(posix);
  const std::string copy = root.folder + ".killed";
  bool killed = false;
  recording.before = [&](const std::string& entry) {
    if (killed || !at(entry)) return;
    killed = true;
    fs::remove_all(copy);
    fs::copy(root.folder, copy, fs::copy_options::recursive);
    throw Error("killed");
  };
  Pass(root, recording, minute);
  if (!killed) throw std::runtime_error("the pass never reached the step to kill it at");
  fs::remove_all(root.folder);
  fs::rename(copy, root.folder);
}

void OnePassAndTheNext(const Root& root, FileSystem& file_system) {
  Pass(root, file_system, 0);
  // The next pass removes the ledger entries of the files the first one disposed of.
  Pass(root, file_system, 1);
}

std::vector<Scenario> Scenarios() {
  const auto several = [](const Root& root, Corpus& corpus,
                          std::map<std::string, std::string>& capture) {
    Drop(root, capture, "3_a.med", corpus.File(5));
    Drop(root, capture, "7_a.med", corpus.File(6, true));
    Drop(root, capture, "7_b.med", corpus.OpenedLegs() + corpus.File(3));
    Drop(root, capture, "12_a.med", corpus.File(4));
    Drop(root, capture, "12_b.med", corpus.NoRecords());
    Drop(root, capture, "12_c.med", "");
  };
  std::vector<Scenario> scenarios;
  scenarios.push_back(
      {"SeveralFilesAndSitesBackupOn", true, true, several, OnePassAndTheNext, {}, false, false});
  scenarios.push_back(
      {"SeveralFilesAndSitesBackupOff", false, true, several, OnePassAndTheNext, {}, false, false});
  scenarios.push_back({"RecordsSetAsideWithoutARejectFolder",
                       false,
                       false,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         Drop(root, capture, "5_a.med", corpus.File(8));
                         Drop(root, capture, "5_b.med", corpus.NoRecords());
                       },
                       OnePassAndTheNext,
                       {},
                       false,
                       false});
  // Site 7's export file cannot be made (a folder has its name): the site fails, the others
  // go on; a later pass exports its rows.
  scenarios.push_back({"ASiteThatFails",
                       true,
                       true,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         Drop(root, capture, "3_a.med", corpus.File(4));
                         Drop(root, capture, "7_a.med", corpus.File(4));
                         Drop(root, capture, "9_a.med", corpus.File(4));
                         fs::create_directory(root.Data() + "7_20131222101500.tmp");
                         fs::create_directory(root.Data() + "7_20131222101600.tmp");
                       },
                       OnePassAndTheNext,
                       {},
                       false,
                       false});
  // The claimed name of 7_b.med is taken by a folder: that file cannot be claimed, the others
  // are taken.
  scenarios.push_back({"AFileThatCannotBeClaimed",
                       true,
                       true,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         Drop(root, capture, "7_a.med", corpus.File(4));
                         Drop(root, capture, "7_b.med", corpus.File(4));
                         Drop(root, capture, "7_c.med", corpus.File(4));
                         fs::create_directory(root.Data() + "7_b.med.staging");
                       },
                       OnePassAndTheNext,
                       {"7_b.med"},
                       false,
                       false});
  // A pass killed after the commit that deleted the rows of its first export file, before it
  // named the file: the recorded pass rolls it forward, and is cut itself.
  scenarios.push_back({"TheRollForwardOfAnEarlierCrash",
                       true,
                       true,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         Drop(root, capture, "3_a.med", corpus.File(5));
                         Drop(root, capture, "7_a.med", corpus.File(5));
                         PassKilledAt(root, 0, [](const std::string& entry) {
                           return entry.starts_with("rename ") && entry.ends_with(".dat");
                         });
                       },
                       [](const Root& root, FileSystem& file_system) {
                         Pass(root, file_system, 1);
                         Pass(root, file_system, 2);
                       },
                       {},
                       false,
                       false});
  // A pass killed after a capture file's rows were committed, before the file was disposed of.
  scenarios.push_back(
      {"AClaimedFileCommittedAndNotDisposedOf",
       true,
       true,
       [](const Root& root, Corpus& corpus, auto& capture) {
         Drop(root, capture, "3_a.med", corpus.File(5));
         Drop(root, capture, "3_b.med", corpus.File(5));
         PassKilledAt(root, 0, [](const std::string& entry) { return entry.starts_with("move "); });
       },
       [](const Root& root, FileSystem& file_system) {
         Pass(root, file_system, 1);
         Pass(root, file_system, 2);
       },
       {},
       false,
       false});
  // The backup folder is not there: the pass makes it and moves the files in.
  scenarios.push_back({"TheBackupFolderMadeByThePass",
                       true,
                       true,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         fs::remove(root.Backup());
                         Drop(root, capture, "3_a.med", corpus.File(4));
                         Drop(root, capture, "3_b.med", corpus.File(3));
                       },
                       OnePassAndTheNext,
                       {},
                       false,
                       false});
  // A reject file fed back with --refeed, and the pass that stages it.
  scenarios.push_back({"ARefedRejectFile",
                       true,
                       true,
                       [](const Root& root, Corpus& corpus, auto& capture) {
                         Drop(root, capture, "7_a.med", corpus.File(8));
                         PosixFileSystem posix;
                         Pass(root, posix, 0);
                         capture.clear();
                         for (const auto& [name, content] : FilesIn(root.Rejected())) {
                           if (name.starts_with("7_2013")) capture[name] = content;
                         }
                         if (capture.size() != 1)
                           throw std::runtime_error("no reject file to feed back");
                       },
                       [](const Root& root, FileSystem& file_system) {
                         std::string reject;
                         for (const auto& [name, content] : FilesIn(root.Rejected())) {
                           if (name.starts_with("7_2013")) reject = name;
                         }
                         RefeedRejectFile(file_system, root.Rejected() + reject, root.Data(),
                                          "20131222101600");
                         Pass(root, file_system, 1);
                         Pass(root, file_system, 2);
                       },
                       {},
                       false,
                       false});
  // The capture program publishes a file at the end of its connection, starts a new one for
  // the next, which a cut leaves as a ".part", and a pass takes what was published meanwhile.
  scenarios.push_back({"TheCapturePublishingAPartAndStartingANewFile",
                       true,
                       true,
                       [](const Root&, Corpus&, auto&) {},
                       [](const Root& root, FileSystem& file_system) {
                         Corpus corpus;
                         FakeClock wall(LocalDateTime{2013, 12, 22, 10, 14, 0});
                         PosixAppendFiles posix_files;
                         DurableRecordingAppendFiles files(posix_files);
                         files.log = g_recording;
                         CaptureFileWriter writer(file_system, files, wall, root.Data(), 7,
                                                  WriterLimits{});
                         writer.Write(corpus.File(4), 0);
                         writer.OnTimer(250);
                         writer.ConnectionEnded(300);
                         wall.Set(LocalDateTime{2013, 12, 22, 10, 14, 30});
                         writer.Write(corpus.File(4), 1000);
                         writer.OnTimer(1250);
                         writer.Write(corpus.File(2), 2000);
                         Pass(root, file_system, 0);
                         writer.Write(corpus.File(2), 3000);
                         writer.OnTimer(3250);
                       },
                       {},
                       true,
                       false});
  // The claims, the moves and the names of the export files by a link and an unlink.
  scenarios.push_back({"SeveralFilesAndSitesWithoutRenameNoReplace",
                       true,
                       true,
                       several,
                       OnePassAndTheNext,
                       {},
                       false,
                       true});
  return scenarios;
}

// The start after a cut, as far as the files go: the capture program's publishes the ".part"
// files left.
void NextStart(const Root& root, const Scenario& scenario) {
  if (!scenario.capture_program) return;
  PosixFileSystem posix;
  PosixAppendFiles files;
  PublishLeftoverParts(posix, files, root.Data());
}

// The capture files of the data folder, under their published names, with their bytes.
std::map<std::string, std::string> CaptureFilesIn(const Root& root) {
  std::map<std::string, std::string> files;
  for (const auto& [file, content] : FilesIn(root.Data())) {
    std::string name = file;
    for (const std::string suffix : {".part", ".staging"}) {
      if (name.ends_with(".med" + suffix)) name.resize(name.size() - suffix.size());
    }
    // (An empty ".part" is removed at the start: it held nothing.)
    if (name.ends_with(".med") && !(file.ends_with(".part") && content.empty())) {
      files[name] = content;
    }
  }
  return files;
}

// Passes after the one that followed a crash (minute 5), until the data folder holds no capture
// file that a pass can take, at least one.
void Settle(const Root& root, const Scenario& scenario, FileSystem& file_system,
            std::vector<LoggedEvent>* events) {
  for (int minute = 6; minute < 10; ++minute) {
    bool left = false;
    for (const auto& [name, content] : FilesIn(root.Data())) {
      left = left || ((name.ends_with(".med") && scenario.stuck.count(name) == 0) ||
                      name.ends_with(".staging"));
    }
    if (!left && minute > 6) break;
    Pass(root, file_system, minute, events);
  }
}

// A scenario's recorded run.
struct Recording {
  std::map<std::string, std::string> capture;  // the capture files (or reject file) it starts with
  // In how many places each call is after the run and the passes after it, without a crash.
  std::map<std::string, int> expected;
  std::unique_ptr<DurableLog> log;
  std::unique_ptr<CrashModel> model;
};

Root MakeRoot(const std::string& folder, const Scenario& scenario) {
  fs::remove_all(folder);
  fs::create_directories(folder + "/data/backup");
  fs::create_directories(folder + "/data/rejected");
  Root root{fs::canonical(folder).string(), scenario.backup, scenario.reject_folder};
  CreateStagingDatabase(root.Database());
  return root;
}

Recording Record(const Scenario& scenario, const std::string& work, DurableLog** vfs_log) {
  Recording rec;
  const Root root = MakeRoot(work + "/run", scenario);
  Corpus corpus;
  scenario.setup(root, corpus, rec.capture);
  rec.log = std::make_unique<DurableLog>(root.folder);
  std::optional<RenameWithoutFlag> without_flag;
  if (scenario.without_noreplace) without_flag.emplace();
  PosixFileSystem posix;
  DurableRecordingFileSystem recording(posix);
  recording.log = rec.log.get();
  recording.renames_by_link = scenario.without_noreplace;
  if (scenario.without_noreplace) RecordRenameFallback(rec.log.get());
  *vfs_log = rec.log.get();
  g_recording = rec.log.get();
  scenario.run(root, recording);
  *vfs_log = nullptr;
  g_recording = nullptr;
  RecordRenameFallback(nullptr);
  rec.model = std::make_unique<CrashModel>(*rec.log);
  // The run without a crash: every call once, or nowhere where it is only reported.
  NextStart(root, scenario);
  Pass(root, posix, 5);
  Settle(root, scenario, posix, nullptr);
  rec.expected = Locate(Take(root)).count;
  std::vector<std::string> problems = CheckSettled(root, scenario, rec.capture, rec.expected);
  for (const auto& [name, content] : rec.capture) {
    Corpus::Tokens(content, [&](const std::string& token) {
      if (Expected(rec.expected, token) > 1) problems.push_back("call " + token + " twice");
    });
  }
  if (!problems.empty()) throw std::runtime_error("without a crash: " + Joined(problems));
  return rec;
}

// Whether a file of the tree is reachable under two names.
bool UnderTwoNames(const DurableTree& tree) {
  std::map<int, int> names;
  std::vector<int> folders{0};
  while (!folders.empty()) {
    const int folder = folders.back();
    folders.pop_back();
    for (const auto& [name, node] : tree[static_cast<size_t>(folder)].entries) {
      if (tree[static_cast<size_t>(node)].folder) {
        folders.push_back(node);
      } else if (++names[node] > 1) {
        return true;
      }
    }
  }
  return false;
}

struct Totals {
  size_t points = 0;
  size_t states = 0;
  size_t failures = 0;
  size_t window_states = 0;  // states of the fallback's window (UnderTwoNames) with calls twice
  std::map<std::string, size_t> states_by_scenario;
};

// Builds one state, runs the pass after it and those after that, and checks them. Returns
// whether it held; prints what did not.
bool Explore(const Scenario& scenario, const Recording& rec, const CrashModel::Choices& choices,
             const CrashModel::State& state, const std::string& work, const char* label,
             Totals& totals) {
  const std::string folder = work + "/state";
  const DurableTree tree = rec.model->Build(choices, state);
  WriteTree(tree, folder);
  const Root root{fs::canonical(folder).string(), scenario.backup, scenario.reject_folder};
  std::optional<RenameWithoutFlag> without_flag;
  if (scenario.without_noreplace) without_flag.emplace();
  PosixFileSystem posix;
  std::vector<LoggedEvent> events;
  std::vector<std::string> problems;
  try {
    const std::map<std::string, std::string> capture =
        scenario.capture_program ? CaptureFilesIn(root) : rec.capture;
    NextStart(root, scenario);
    Pass(root, posix, 5, &events);
    problems = CheckAfterCrash(root, scenario, capture, rec.expected);
    Settle(root, scenario, posix, &events);
    if (problems.empty()) problems = CheckSettled(root, scenario, capture, rec.expected);
  } catch (const std::exception& e) {
    problems.push_back(std::string("the check failed: ") + e.what());
  }
  ++totals.states;
  ++totals.states_by_scenario[scenario.name];
  if (problems.empty()) return true;
  // A rename by a link and an unlink cut between the two leaves the file under both names: the
  // one window the fallback has, in which the next pass takes it twice. Such a state is
  // counted apart; anything but a call in two places fails there too.
  if (UnderTwoNames(tree) &&
      std::all_of(problems.begin(), problems.end(), [](const std::string& problem) {
        return problem.find(" in 2 places") != std::string::npos;
      })) {
    ++totals.window_states;
    return true;
  }
  ++totals.failures;
  if (totals.failures <= 20) {
    std::printf("FAILED %s%s%s, after step %zu (%s); %s\n", scenario.name, *label ? " " : "", label,
                choices.point, rec.log->Describe(choices.point).c_str(),
                rec.model->Describe(choices, state).c_str());
    for (const std::string& problem : problems) std::printf("  %s\n", problem.c_str());
    for (const LoggedEvent& e : events) std::printf("  event %d: %s\n", e.id, e.text.c_str());
    if (const char* keep = std::getenv("TOLLAVEN_CRASH_KEEP")) {
      const std::string to = std::string(keep) + "/" + std::to_string(totals.failures);
      fs::remove_all(to);
      fs::create_directories(to);
      fs::copy(folder, to, fs::copy_options::recursive);
      std::printf("  kept in %s\n", to.c_str());
    }
  }
  return false;
}

// The states that an earlier version of the service lost or doubled calls in, and a few more
// that are worth keeping, each at its crash point and in the state that shows it.
struct NamedCase {
  const char* name;
  const char* scenario;
  // The crash point: the first step whose description begins with `step` ("": the last step)
  // after the first that begins with `after` (when not ""), or the step right before it when
  // `before`.
  const char* after;
  const char* step;
  bool before;
  // The pending entries of this folder ("": none; "links": every link) undone, everything else
  // pending kept.
  const char* undone_in;
};

const NamedCase kNamedCases[] = {
    // The export file's entry was not synced into the data folder before the commit that
    // deleted its rows: a cut right after the commit lost the file and its calls.
    {"AnExportFileWhoseEntryIsUndoneRightAfterItsCommit", "SeveralFilesAndSitesBackupOff", "",
     "rename data/3_20131222101500.tmp", true, "data/"},
    // The same for a reject file and the reject folder: the records set aside were lost.
    {"ARejectFileWhoseEntryIsUndoneAfterItsCommit", "SeveralFilesAndSitesBackupOff", "",
     "rename data/rejected/3_20131222101500.rej.tmp", true, "data/rejected/"},
    // A capture file moved into the backup folder, which was not synced before the next pass
    // removed the file's ledger entry: the move undone lost the file.
    {"ACaptureFileWhoseMoveIsUndoneAfterItsEntryWent", "SeveralFilesAndSitesBackupOn", "", "",
     false, "data/backup/"},
    // A complete ".tmp", flushed and synced into its folder, cut before its commit: the next
    // pass used to export its rows again under a new name and leave it; now it removes it.
    {"ACompleteTmpCutBeforeItsCommit", "SeveralFilesAndSitesBackupOff",
     "fsync data/3_20131222101500.tmp", "sync data/", false, ""},
    // The roll-forward of an earlier crash cut right after it named the file, the name undone.
    {"TheRollForwardCutRightAfterItNamedTheFile", "TheRollForwardOfAnEarlierCrash", "",
     "rename data/3_20131222101500.tmp", false, "data/"},
    // The backup folder that a pass made, with the moves into it, at the end of the run.
    {"TheBackupFolderThePassMadeUndone", "TheBackupFolderMadeByThePass", "", "", false, "data/"},
    // A claim by a link and an unlink, where the unlink reached the disk and the link did not:
    // the capture file was under neither name. The link's folder is now synced before the
    // unlink.
    {"AClaimByALinkWhoseUnlinkOutlivedTheLink", "SeveralFilesAndSitesWithoutRenameNoReplace", "",
     "unlink data/12_a.med", false, "links"},
    // The same for an export file's name.
    {"AnExportNameByALinkWhoseUnlinkOutlivedTheLink", "SeveralFilesAndSitesWithoutRenameNoReplace",
     "", "unlink data/3_20131222101500.tmp", false, "links"},
};

size_t FindStep(const DurableLog& log, const NamedCase& c) {
  const size_t steps = log.steps().size();
  if (*c.step == '\0') return steps - 1;
  size_t i = 0;
  if (*c.after != '\0') {
    while (i < steps && !log.Describe(i).starts_with(c.after)) ++i;
  }
  for (; i < steps; ++i) {
    if (log.Describe(i).starts_with(c.step)) {
      if (c.before && i == 0) break;
      return c.before ? i - 1 : i;
    }
  }
  throw std::runtime_error(std::string("no crash point for the case ") + c.name);
}

CrashModel::State Undone(const DurableLog& log, const CrashModel::Choices& choices,
                         const std::string& folder) {
  CrashModel::State state = CrashModel::Everything(choices);
  if (folder.empty()) return state;
  if (folder == "links") {
    for (size_t n = 0; n < choices.names.size(); ++n) {
      if (log.Describe(choices.names[n]).starts_with("link ")) state.kept[n] = false;
    }
    return state;
  }
  for (size_t n = 0; n < choices.names.size(); ++n) {
    const std::string text = log.Describe(choices.names[n]);
    // The step's entry (its first path) is directly in the folder.
    const size_t at = text.find(' ') + 1;
    const std::string path = text.substr(at, text.find(' ', at) - at);
    if (path.starts_with(folder) && path.find('/', folder.size()) == std::string::npos) {
      state.kept[n] = false;
    }
    if (text.starts_with("rename ") && text.find(" " + folder) != std::string::npos) {
      state.kept[n] = false;
    }
  }
  return state;
}

struct Options {
  bool long_form = false;
  uint64_t seed = 28;
  std::string scenario;
  size_t states = 24;
  bool print_steps = false;  // print each scenario's recorded steps, apart from the writes
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--long") {
      options.long_form = true;
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--scenario" && i + 1 < argc) {
      options.scenario = argv[++i];
    } else if (arg == "--steps") {
      options.print_steps = true;
    } else if (arg == "--states" && i + 1 < argc) {
      options.states = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr,
                   "usage: tollaven_crash_explorer [--long] [--seed S] [--scenario NAME] "
                   "[--states N] [--steps]\n");
      return 64;
    }
  }
  DurableLog** vfs_log = InstallRecordingVfs();
  const char* tmp = std::getenv("TMPDIR");
  const std::string work = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp") +
                           "/tollaven_crash_explorer." + std::to_string(::getpid());
  fs::create_directories(work);
  const auto started = Steady::now();
  std::mt19937_64 random(options.seed);
  Totals totals;
  size_t named_failures = 0;
  std::printf("crash explorer: %s form, seed %llu\n", options.long_form ? "long" : "short",
              static_cast<unsigned long long>(options.seed));

  for (const Scenario& scenario : Scenarios()) {
    if (!options.scenario.empty() && options.scenario != scenario.name) continue;
    Recording rec;
    try {
      rec = Record(scenario, work, vfs_log);
    } catch (const std::exception& e) {
      std::printf("FAILED %s: the recorded run: %s\n", scenario.name, e.what());
      ++totals.failures;
      continue;
    }
    const DurableLog& log = *rec.log;
    size_t database_steps = 0;
    for (size_t i = 0; i < log.steps().size(); ++i) {
      database_steps += log.Describe(i).find("tollaven.dat") != std::string::npos;
    }
    if (database_steps == 0) {
      std::printf("FAILED %s: the database's steps were not recorded\n", scenario.name);
      ++totals.failures;
      continue;
    }
    const size_t points = rec.model->points();
    totals.points += points;
    if (options.print_steps) {
      for (size_t i = 0; i < points; ++i) {
        const std::string step = log.Describe(i);
        if (!step.starts_with("write ")) std::printf("%5zu %s\n", i, step.c_str());
      }
    }

    // The named cases of the scenario.
    for (const NamedCase& c : kNamedCases) {
      if (scenario.name != std::string(c.scenario)) continue;
      const CrashModel::Choices choices = rec.model->At(FindStep(log, c));
      if (!Explore(scenario, rec, choices, Undone(log, choices, c.undone_in), work, c.name,
                   totals)) {
        ++named_failures;
      }
    }
    // Every crash point (the long form), or every few (the short form, about 40 points of a
    // few states each per scenario).
    const size_t stride = options.long_form ? 1 : std::max<size_t>(1, points / 40);
    const size_t offset = options.long_form ? 0 : random() % stride;
    for (size_t point = offset; point < points; point += stride) {
      const CrashModel::Choices choices = rec.model->At(point);
      const std::vector<CrashModel::State> states =
          options.long_form ? CrashModel::States(choices, options.states, options.states, random)
                            : CrashModel::States(choices, 2, 3, random);
      for (const CrashModel::State& state : states) {
        Explore(scenario, rec, choices, state, work, "", totals);
      }
    }
    std::printf("%-40s %5zu steps (%zu of the database and its journal), %6zu states\n",
                scenario.name, points, database_steps, totals.states_by_scenario[scenario.name]);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  const double seconds = std::chrono::duration<double>(Steady::now() - started).count();
  std::printf(
      "crash points: %zu, crash states: %zu, failed: %zu (%zu of the named cases), "
      "%.1f s\n",
      totals.points, totals.states, totals.failures, named_failures, seconds);
  if (totals.window_states > 0) {
    std::printf(
        "of them in the window of a rename by a link and an unlink (the file under both names), "
        "taken twice: %zu\n",
        totals.window_states);
  }
  std::printf("%s\n", totals.failures == 0 ? "PASSED" : "FAILED");
  return totals.failures == 0 ? 0 : 1;
}
