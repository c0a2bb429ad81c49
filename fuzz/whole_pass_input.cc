/*
 * Runs arbitrary bytes as a capture file through RunTimerPass and aborts when files, staging rows
 * and reported counts disagree afterwards. One Harness, built at the first input, serves the whole
 * process: the pass works through its `database`, while the checks read the same SQLite file
 * through the separate handle `check`. After the pass the kept copy is compared with the input,
 * the rows are balanced and the export lines counted. Each input ends by clearing the rows and
 * files it made, because the next one's totals assume an empty start.
 */
#include "whole_pass_input.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "export/process_records.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/clock-fake.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-posix.h"
#include "platform/guid-fake.h"
#include "platform/profile_ini_reader.h"
#include "platform/random-fake.h"
#include "platform/regexp-pcre2.h"
#include "service/settings.h"
#include "util/report.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaptureName = "3_input.med";
constexpr size_t kExportLineWidth = 175;

// Aborts instead of throwing, so that the fuzzer or the replay stops at the input at hand. No
// destructor runs on abort, which leaves the temporary folder on disk to look into.
[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "promise broken: %s\n", what.c_str());
  std::abort();
}

// Binary mode keeps CR LF and every other byte as written. A file that cannot be opened gives an
// empty text, which is how the constructor notices a missing schema.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Sql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "failed";
    sqlite3_free(message);
    Broken("setting up the database: " + text);
  }
}

// When the statement cannot be prepared, stmt stays null, the step returns an error code and the
// result is -1, which no real count can be.
int64_t CountRows(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cdr", -1, &stmt, nullptr);
  const int64_t rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return rows;
}

// One installation for the whole run: folders, database, the settings of the example INI.
struct Harness {
  Harness() {
    // mkdtemp replaces the six X in place, so it needs a writable string, and the path is known
    // only after the call.
    std::string templ = (fs::temp_directory_path() / "tollaven-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) Broken("no temporary folder");
    folder = templ;
    fs::create_directories(folder / "data" / "backup");
    const std::string database_path = (folder / "tollaven.dat").string();
    if (sqlite3_open_v2(database_path.c_str(), &check, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      Broken("cannot create the database");
    }
    const std::string schema = ReadWhole(fs::path(TOLLAVEN_SOURCE_DIR) / "schema/tollaven.sql");
    if (schema.empty()) Broken("schema file not found");
    Sql(check, schema);

    ProfileIniReader ini(files);
    ini.SetFile(TOLLAVEN_SOURCE_DIR "/examples/tollavensvc.ini");
    if (ini.Count() < 1) Broken("example INI file not found");
    const char* section = kIniSection;
    // The closing slash matters, as the reject folder below is made by plain concatenation. It
    // must be set before NormaliseBackupFolder, which takes it as an argument.
    capture.data_folder = (folder / "data").string() + "/";
    capture.record_pattern =
        JoinRecordPattern(ini.Read(section, "RegExp1", ""), ini.Read(section, "RegExp2", ""),
                          ini.Read(section, "RegExp3", ""));
    capture.backup_enabled = true;
    capture.backup_folder =
        NormaliseBackupFolder(ini.Read(section, "BackupFolder", "backup"), capture.data_folder);
    capture.reject_folder = capture.data_folder + "rejected/";
    // Commits need not reach the disk here; everything else is as configured.
    capture.connection_string = "Database=" + database_path + ";Timeout=0;SyncPragma=OFF;";
    exported.data_folder = capture.data_folder;
    exported.date_format = ini.Read(section, "DateFormat", "dd/mm");
    regexp.SetGlobal(true);
    regexp.SetIgnoreCase(true);
    regexp.SetMultiline(true);
  }
  // Runs at normal exit, as the harness is a function's static. The handle is closed before its
  // file goes, and the error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~Harness() {
    sqlite3_close(check);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  sqlite3* check = nullptr;
  PosixFileSystem files;
  Pcre2RegExp regexp;
  SqliteConnection database{"/"};
  CaptureSettings capture;
  ExportSettings exported;
  FakeEventLog log;
  FakeClock clock{LocalDateTime{2013, 2, 14, 10, 15, 0}};
  FakeRandom random{{0.1f, 0.5f, 0.9f}};
  FakeGuidGenerator guids;
};

Harness& TheHarness() {
  static Harness harness;
  return harness;
}

// The length is checked first because the subtraction would wrap for a shorter text. For
// ProcessRecords the last 25 characters must be "Procedure: ProcessRecords"; the name elsewhere in
// the entry does not count.
bool ReportedBy(const LoggedEvent& entry, std::string_view procedure) {
  const std::string tail = "Procedure: " + std::string(procedure);
  return entry.text.size() >= tail.size() &&
         entry.text.compare(entry.text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int RunWholePassInput(const uint8_t* data, size_t size) {
  Harness& h = TheHarness();
  ScopedEventLog installed(&h.log);
  h.log.entries.clear();
  const std::string content(reinterpret_cast<const char*>(data), size);
  const fs::path data_folder = h.folder / "data";
  {
    // The inner block closes the stream, so that the bytes are flushed to the file before the pass
    // opens it.
    std::ofstream out(data_folder / kCaptureName, std::ios::binary | std::ios::trunc);
    out << content;
  }

  Env env;
  env.file_system = &h.files;
  env.clock = &h.clock;
  env.guid = &h.guids;
  env.random = &h.random;
  const PassReport counts =
      RunTimerPass(h.capture, h.exported, env, h.regexp, h.database, "tmrServiceProcess_Timer");
  const CaptureCounts& captured = counts.captured;
  const ExportCounts& exported = counts.exported;

  // A sound installation: neither half of the pass may fail, whatever the file holds.
  for (const LoggedEvent& entry : h.log.entries) {
    if (ReportedBy(entry, "tmrServiceProcess_Timer") || ReportedBy(entry, "ProcessRecords")) {
      Broken("the pass failed: " + entry.text);
    }
  }
  if (h.database.IsOpen()) Broken("the connection stays open after the pass");
  if (fs::exists(data_folder / kCaptureName)) Broken("the capture file was not disposed of");
  // A file with text but no record goes whole into the reject folder; every other one into
  // the backup folder.
  const fs::path disposed = captured.files_set_aside == 1 ? data_folder / "rejected" / kCaptureName
                                                          : data_folder / "backup" / kCaptureName;
  if (ReadWhole(disposed) != content) Broken("the copy kept differs from the capture file");
  if (captured.files_set_aside == 1 && captured.records_staged != 0) {
    Broken("a file set aside whole had records staged");
  }
  if (captured.files_read != 1) Broken("the capture file was not counted");

  // Every staged row is either deleted, with its line in a named export file, or still staged.
  const int64_t left = CountRows(h.check);
  // With 5 rows staged and 3 deleted, 2 must be left. The sum holds only because the table was
  // emptied after the previous input.
  if (left + exported.rows_deleted != captured.records_staged) {
    Broken("rows staged " + std::to_string(captured.records_staged) + ", deleted " +
           std::to_string(exported.rows_deleted) + ", left " + std::to_string(left));
  }
  int64_t lines = 0;
  int64_t files = 0;
  for (const auto& entry : fs::directory_iterator(data_folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dat") != 0) {
      Broken("a file other than an export file is left: " + name);
    }
    ++files;
    const std::string text = ReadWhole(entry.path());
    // Each step is 177 bytes, the line and its CR LF: a file of 354 bytes holds two lines, with
    // their line ends at offsets 175 and 352.
    for (size_t at = 0; at < text.size(); at += kExportLineWidth + 2) {
      if (text.compare(at + kExportLineWidth, 2, "\r\n") != 0) {
        Broken("an export line is not 175 characters and CR LF");
      }
      ++lines;
    }
    fs::remove(entry.path());
  }
  if (lines != exported.lines_exported || files != exported.files_written) {
    Broken("the export files do not hold the lines counted");
  }
  // Fewer lines are allowed, since rows may still be staged; more would be lines that no record
  // accounts for.
  if (lines > captured.records_staged) Broken("more lines than records");

  Sql(h.check, "DELETE FROM cdr");
  fs::remove(disposed);
  // The backup folder stays, as the constructor makes it just once; the reject folder may not
  // exist, which remove_all accepts.
  fs::remove_all(data_folder / "rejected");
  return 0;
}

}  // namespace tollaven
