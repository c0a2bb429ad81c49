// The pass beside its floor. The floor does the pass's durable work through the bare sqlite3 C
// API and bare system calls, with nothing of the project in between, as fast as they can: the
// same rows staged in the same order, the same export bytes written, the same syncs, renames
// and transactions, the same connection settings and page cache, on the same corpus. It leaves
// out what is the pass's own work: cutting the text into records and their values, the content
// hash, the interpretation of the calls and the formatting of their lines. What the pass spends
// above the floor is the cost of that work and of the project's code around the bare calls.
//
// Per capture file both do: the claim (a rename in the data folder that never replaces, and the
// folder's sync), the read of the file, the ledger lookup, one transaction of the file's
// inserts, its origin and its ledger entry, the sync of the database's folder after the commit,
// and the removal of the file. Per site of the export: the ".tmp" file created, the site's
// trunk query and one row query per trunk reading every column, the site's lines written and
// the file synced, the data folder synced; one exclusive transaction of the deletes and the
// file's ledger entry, the sync of the database's folder, the rename to ".dat" and the data
// folder's sync, then the ledger entry's removal in a commit of its own. Then the origins of
// the finished rows forgotten, the export's mark written and the first slice of the staging
// state read.
//
// The floor's statements are the best for each step, not necessarily the pass's: the row query
// reads the columns as they are stored (no SUBSTR copy), and the deletes are one prepared
// "DELETE ... WHERE rowid BETWEEN ?1 AND ?2", bound once per run of consecutive rowids. Its
// inputs are made with its clocks stopped: the rows of each capture file already split into
// their values, and the export lines of each site, which a first run of the pass (the check
// run) wrote; the floor writes those bytes, one line for each row that gives one, so that its
// export files are the pass's byte for byte.
//
// The check run, before the rounds, proves the floor honest: the rows the pass staged are
// compared row for row (rowid, site, prefix, trunk and the three lines) with those the floor
// stages, and its export files become the floor's lines. Every later run checks its output: the
// same digest of the export files (group identifiers blanked), every row deleted, one ".dat"
// per site and no other file left, no event logged.
//
// Phases: ingestion (the connection's open up to the last capture file's removal), export
// read-back and write (the rest up to the connection's close, less the deletes), deletes (each
// site's exclusive transaction from its start up to its commit). In the pass the deletes are
// timed by a trace callback that SQLite calls at the start and end of each statement, set only
// for the export. Beside the wall-clock time of each phase the bench gives the CPU time of the
// process in it (user and system), which the waits for the disk leave out: on a machine shared
// with other work those waits vary the most.
//
// Every run is a child process of its own, so that each peak memory is that run's; pass and
// floor alternate within each round, the one that goes first changing from round to round, so
// that both meet the same load. A floor phase whose median is slower than the pass's own (wall
// or CPU, by more than the rounds' noise of 2 %), and whose fastest round is too, is a bug of
// the floor: the bench says so and exits with 1.
//
// Run on demand (a Release build):
//   build-release/tollaven_pass_floor_bench [--records N,...] [--rounds N] [--sites N]
//       [--files-per-site N] [--waiting N] [--single MiB,...] [folder for the temporary files]
// --records measures a corpus of each size (1,000,000 records unless told), five sites and two
// capture files per site unless told, and with several sizes the cost per record of each over
// that of the first; --single measures one capture file of each size (one site), as for the
// peak memory of large files. --waiting N also runs, in each round, the pass on the same corpus
// over a staging table that holds N rows of calls that wait for legs that never come, staged
// by a pass of their own, against the pass without them. Five rounds unless told.

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "export/process_records.h"
#include "ingest/capture_pass.h"
#include "pass/pass.h"
#include "platform/clock-posix.h"
#include "platform/database-sqlite.h"
#include "platform/env.h"
#include "platform/file_system-posix.h"
#include "platform/guid-posix.h"
#include "platform/regexp-pcre2.h"
#include "platform/standard_random.h"
#include "util/report.h"

namespace {

using namespace tollaven;
using namespace tollaven::bench;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kTrunksPerSite = 10;

// ---------------------------------------------------------------------------------------------
// The corpus.

// A cycle of 25 records on each trunk, of every kind.
const std::vector<std::string>& CallCycle() {
  static const std::vector<std::string> cycle = [] {
    std::vector<std::string> calls;
    for (int i = 0; i < 12; ++i) calls.emplace_back("N");
    calls.emplace_back("AN");
    calls.emplace_back("L");
    calls.emplace_back("B");
    calls.emplace_back("SE");
    calls.emplace_back("SXE");
    calls.emplace_back("SXXE");
    return calls;
  }();
  return cycle;
}
constexpr int kCycleRecords = 25;

struct Corpus {
  int sites = 0;
  int files = 0;
  int records_per_file = 0;  // a multiple of the cycle
  int waiting = 0;           // rows of calls that wait for legs that never come (--waiting)
  long Records() const { return static_cast<long>(files) * records_per_file; }
  // Each cycle has one "A" record, which writes no line; every other record writes one.
  long Lines() const { return Records() - Records() / kCycleRecords; }
};

int SiteOf(const Corpus& c, int file) { return 1 + file % c.sites; }

std::string FileName(const Corpus& c, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_20131204_%05d.med", SiteOf(c, file), file);
  return name;
}

// The files in the order a pass stages them: the order of their names.
std::vector<int> StagingOrder(const Corpus& c) {
  std::vector<std::pair<std::string, int>> named;
  for (int f = 0; f < c.files; ++f) named.emplace_back(FileName(c, f), f);
  std::sort(named.begin(), named.end());
  std::vector<int> order;
  for (const auto& [name, file] : named) order.push_back(file);
  return order;
}

// The rows of one capture file in the order the PBX printed them, one at a time: the calls go
// round the site's trunks, and the records of one call follow each other on one trunk.
void ForEachRow(const Corpus& c, int file, const std::function<void(const Row&)>& use) {
  static const Layout kLayouts[] = {Layout::kExtensionToTrunk, Layout::kTrunkToExtension,
                                    Layout::kTrunkToTrunk};
  const std::vector<std::string>& cycle = CallCycle();
  const int site = SiteOf(c, file);
  const int first = file * c.records_per_file;
  int n = first;
  for (int call = 0; n - first < c.records_per_file; ++call) {
    const std::string& letters = cycle[static_cast<size_t>(call) % cycle.size()];
    const int trunk = site * 100 + call % kTrunksPerSite;
    // "L" and "B" read their identifiers from a trunk in the third token.
    const Layout layout =
        letters == "L" || letters == "B" ? Layout::kTrunkToExtension : kLayouts[call % 3];
    for (const char letter : letters) use(MakeRecord(n++, letter, trunk, layout));
  }
}

// The rows that wait, staged before the corpus in a backlog: on trunks of their own, spread
// over the sites, an "S" record and an "X" leg each, whose "E" never comes.
std::string BacklogText(const Corpus& c, int site) {
  std::string text;
  for (int n = 0; 2 * n < c.waiting; ++n) {
    if (n % c.sites != site - 1) continue;
    const int trunk = 500000 + n;
    text += CaptureText({MakeRecord(n, 'S', trunk, Layout::kTrunkToExtension),
                         MakeRecord(n, 'X', trunk, Layout::kTrunkToExtension)});
  }
  return text;
}

// The text of one capture file.
std::string CaptureFileText(const Corpus& c, int file) {
  std::string text;
  ForEachRow(c, file, [&text](const Row& row) { text += CaptureText({row}); });
  return text;
}

// The rows of one capture file split into their values, packed: the five values of each row
// one after the other in one text, and where each ends.
struct PackedRows {
  std::string bytes;
  std::vector<uint32_t> ends;  // five per row
  static PackedRows Of(const Corpus& c, int file) {
    PackedRows packed;
    ForEachRow(c, file, [&packed](const Row& row) {
      for (const std::string* value :
           {&row.prefix, &row.trunk, &row.line1, &row.line2, &row.line3}) {
        packed.bytes += *value;
        packed.ends.push_back(static_cast<uint32_t>(packed.bytes.size()));
      }
    });
    return packed;
  }
};

// ---------------------------------------------------------------------------------------------
// Child processes.

enum Phase { kIngestion, kReadBack, kDeletes, kPhases };
const char* const kPhaseNames[kPhases + 1] = {"ingestion", "export read-back and write", "deletes",
                                              "whole pass"};

struct Outcome {
  bool ok = false;
  double wall[kPhases] = {};  // seconds
  double cpu[kPhases] = {};   // CPU seconds of the process, user and system
  double bytes = 0;           // of the capture files, when preparing
  double largest = 0;
  long cache_size = 0;  // the pass's PRAGMA cache_size, which the floor sets too
  long peak_kib = 0;
  char digest[17] = {};
  char text[1024] = {};
  double Wall() const { return wall[0] + wall[1] + wall[2]; }
  double Cpu() const { return cpu[0] + cpu[1] + cpu[2]; }
};

// The CPU time of this process so far, user and system, in seconds.
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void Die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::fflush(nullptr);
  ::_exit(1);
}

// A stopwatch of wall and CPU time that can be paused, for the floor's inputs.
class Stopwatch {
 public:
  void Start() {
    wall_started_ = Steady::now();
    cpu_started_ = CpuSeconds();
  }
  void Stop() {
    wall_ += Steady::now() - wall_started_;
    cpu_ += CpuSeconds() - cpu_started_;
  }
  double wall() const { return Seconds(wall_); }
  double cpu() const { return cpu_; }

 private:
  Steady::time_point wall_started_;
  double cpu_started_ = 0;
  Steady::duration wall_{};
  double cpu_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The deletes of the pass, timed from SQLite's trace callbacks: from the start of each
// "BEGIN EXCLUSIVE TRANSACTION" to the end of the "COMMIT" after it.

sqlite3* g_opened = nullptr;  // the connection opened first in this process: the pass's
Stopwatch g_deletes;
bool g_in_delete = false;

int RememberConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  if (g_opened == nullptr) g_opened = db;
  return SQLITE_OK;
}

int TraceDeletes(unsigned type, void*, void* p, void* x) {
  if (type == SQLITE_TRACE_STMT) {
    const char* sql = static_cast<const char*>(x);
    if (sql != nullptr && std::strncmp(sql, "BEGIN EXCLUSIVE", 15) == 0) {
      g_deletes.Start();
      g_in_delete = true;
    }
  } else if (type == SQLITE_TRACE_PROFILE && g_in_delete) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    if (sql != nullptr && std::strcmp(sql, "COMMIT") == 0) {
      g_deletes.Stop();
      g_in_delete = false;
    }
  }
  return 0;
}

std::string PragmaText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string value = "?";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(stmt);
  return value;
}

std::string ReadWholeFile(const std::string& path) {
  std::string text(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) Die("read", path);
  return text;
}

// The export lines of one site as the check run wrote them, and where each ends.
struct SiteLines {
  std::string bytes;
  std::vector<size_t> ends;
  static SiteLines Read(const std::string& path) {
    SiteLines lines;
    lines.bytes = ReadWholeFile(path);
    for (size_t at = 0; (at = lines.bytes.find('\n', at)) != std::string::npos; ++at) {
      lines.ends.push_back(at + 1);
    }
    if (lines.ends.empty() ? !lines.bytes.empty() : lines.ends.back() != lines.bytes.size()) {
      Die("reference", path + " does not end with a line end");
    }
    return lines;
  }
};

std::string ReferencePath(const std::string& folder, int64_t site) {
  return folder + "/reference/" + std::to_string(site) + ".dat";
}

// ---------------------------------------------------------------------------------------------
// The floor's bare calls.

class Floor {
 public:
  Floor(std::string data, std::string db_path, std::string references, long cache_size)
      : data_(std::move(data)),
        db_path_(std::move(db_path)),
        db_folder_(std::filesystem::path(db_path_).parent_path().string()),
        references_(std::move(references)),
        cache_size_(cache_size) {}

  // Returns the phases' times; fails the child on any error.
  Outcome Run(const Corpus& c) {
    Stopwatch ingestion;
    ingestion.Start();
    Open();
    // The ledger's and the origins' tables, made when missing, the export files an earlier pass
    // left to name and the capture files it left claimed, and the data folder's listing.
    Exec(kLedgerCreate);
    Exec(kStagedFilesCreate);
    Prepare(&ledger_names_, "SELECT name FROM ledger WHERE kind = ?1 ORDER BY name");
    Names("export");
    Names("capture");
    const std::vector<std::string> names = ListCaptureFiles();
    Prepare(&ledger_find_, "SELECT hash FROM ledger WHERE kind = ?1 AND name = ?2");
    Prepare(&ledger_add_, "INSERT OR REPLACE INTO ledger (kind,name,hash) VALUES (?1,?2,?3)");
    Prepare(&ledger_remove_, "DELETE FROM ledger WHERE kind = ?1 AND name = ?2");
    Prepare(&insert_, kInsertSql);
    Prepare(&origin_add_,
            "INSERT OR REPLACE INTO staged_files (first_rowid, last_rowid, name, "
            "staged_unix_ms) SELECT MAX(rowid) - ?1 + 1, MAX(rowid), ?2, ?3 FROM cdr");
    const std::vector<int> order = StagingOrder(c);
    if (names.size() != order.size()) Die("listing", "not the corpus's capture files");
    for (size_t i = 0; i < order.size(); ++i) {
      // The floor does not split records: each file's rows are made with the clocks stopped.
      ingestion.Stop();
      const PackedRows rows = PackedRows::Of(c, order[i]);
      if (names[i] != FileName(c, order[i])) Die("listing", names[i]);
      ingestion.Start();
      StageFile(names[i], SiteOf(c, order[i]), rows);
    }
    ingestion.Stop();

    Stopwatch exporting;
    exporting.Start();
    std::vector<int> sites;
    {
      sqlite3_stmt* query = nullptr;
      Prepare(&query, kSiteQuery);
      while (Step(query)) sites.push_back(sqlite3_column_int(query, 0));
      sqlite3_finalize(query);
    }
    Prepare(&trunk_query_, kTrunkQuery);
    Prepare(&row_query_, kRowQuery);
    Prepare(&delete_run_, "DELETE FROM cdr WHERE rowid BETWEEN ?1 AND ?2");
    for (const int site : sites) ExportSite(site, exporting);
    Exec(kForgetFinished);
    Exec("INSERT OR REPLACE INTO export_mark (id, last_rowid) VALUES (1, 0)");
    {
      sqlite3_stmt* query = nullptr;
      Prepare(&query,
              "SELECT siteid, trunk, prefix, rowid, line1 FROM cdr "
              "ORDER BY siteid, trunk, rowid LIMIT 2000");
      while (Step(query)) {
      }
      sqlite3_finalize(query);
    }
    for (sqlite3_stmt* stmt : {insert_, origin_add_, ledger_names_, ledger_find_, ledger_add_,
                               ledger_remove_, trunk_query_, row_query_, delete_run_}) {
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);
    db_ = nullptr;
    exporting.Stop();

    Outcome outcome;
    outcome.ok = true;
    outcome.wall[kIngestion] = ingestion.wall();
    outcome.cpu[kIngestion] = ingestion.cpu();
    outcome.wall[kDeletes] = deletes_.wall();
    outcome.cpu[kDeletes] = deletes_.cpu();
    outcome.wall[kReadBack] = exporting.wall() - deletes_.wall();
    outcome.cpu[kReadBack] = exporting.cpu() - deletes_.cpu();
    return outcome;
  }

 private:
  static constexpr const char* kLedgerCreate =
      "CREATE TABLE IF NOT EXISTS ledger (kind TEXT NOT NULL, name TEXT NOT NULL, "
      "hash TEXT NOT NULL, PRIMARY KEY (kind, name))";
  static constexpr const char* kStagedFilesCreate =
      "CREATE TABLE IF NOT EXISTS staged_files (first_rowid INTEGER PRIMARY KEY, "
      "last_rowid INTEGER NOT NULL, name TEXT NOT NULL, staged_unix_ms INTEGER NOT NULL)";
  static constexpr const char* kForgetFinished =
      "DELETE FROM staged_files WHERE NOT EXISTS (SELECT 1 FROM cdr WHERE cdr.rowid BETWEEN "
      "staged_files.first_rowid AND staged_files.last_rowid)";

  // As the service opens it: read-write, no mutex, plain result codes, the connection string's
  // busy timeout and synchronous setting, and the page cache the pass's connection had.
  void Open() {
    if (sqlite3_open_v2(db_path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Die("open", sqlite3_errmsg(db_));
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, 3000);
    Exec(("PRAGMA synchronous=NORMAL; PRAGMA cache_size=" + std::to_string(cache_size_)).c_str());
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Die(sql, sqlite3_errmsg(db_));
    }
  }
  void Prepare(sqlite3_stmt** stmt, const char* sql) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
      Die(sql, sqlite3_errmsg(db_));
    }
  }
  bool Step(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Die("step", sqlite3_errmsg(db_));
    sqlite3_reset(stmt);
    return false;
  }
  void Bind(sqlite3_stmt* stmt, int index, std::string_view text) {
    if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) !=
        SQLITE_OK) {
      Die("bind", sqlite3_errmsg(db_));
    }
  }
  void Names(const char* kind) {
    Bind(ledger_names_, 1, kind);
    while (Step(ledger_names_)) {
    }
  }
  void LedgerAdd(std::string_view kind, std::string_view name, std::string_view hash) {
    Bind(ledger_add_, 1, kind);
    Bind(ledger_add_, 2, name);
    Bind(ledger_add_, 3, hash);
    Step(ledger_add_);
  }
  void LedgerRemove(std::string_view kind, std::string_view name) {
    Bind(ledger_remove_, 1, kind);
    Bind(ledger_remove_, 2, name);
    Step(ledger_remove_);
  }

  // The capture files of the data folder in the order of their names.
  std::vector<std::string> ListCaptureFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      std::string name = entry.path().filename().string();
      if (name.ends_with(".med")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) Die("sync", folder);
    ::close(fd);
  }
  // A rename that never replaces, as every rename of the pass.
  static void Rename(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      Die("rename", from);
    }
  }
  static std::string ReadWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Die("open", path);
    std::string content(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < content.size()) {
      const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
      if (n <= 0) Die("read", path);
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    return content;
  }

  void StageFile(const std::string& name, int site, const PackedRows& rows) {
    const std::string claimed = name + ".staging";
    const std::string path = data_ + claimed;
    Rename(data_ + name, path);
    SyncFolder(data_);
    const std::string content = ReadWhole(path);
    Bind(ledger_find_, 1, "capture");
    Bind(ledger_find_, 2, claimed);
    while (Step(ledger_find_)) {
    }
    Exec("BEGIN TRANSACTION");
    const std::string_view bytes = rows.bytes;
    uint32_t start = 0;
    for (size_t i = 0; i < rows.ends.size(); i += 5) {
      sqlite3_bind_int64(insert_, 1, site);
      for (size_t k = 0; k < 5; ++k) {
        const uint32_t end = rows.ends[i + k];
        Bind(insert_, static_cast<int>(k) + 2, bytes.substr(start, end - start));
        start = end;
      }
      Step(insert_);
    }
    sqlite3_bind_int64(origin_add_, 1, static_cast<int64_t>(rows.ends.size() / 5));
    Bind(origin_add_, 2, name);
    sqlite3_bind_int64(origin_add_, 3, 1767225600000);
    Step(origin_add_);
    LedgerAdd("capture", claimed, "fnv1a4:0123456789abcdef");
    Exec("COMMIT");
    SyncFolder(db_folder_);
    if (::unlink(path.c_str()) != 0) Die("unlink", path);
  }

  void ExportSite(int site, Stopwatch& exporting) {
    // The site's lines, with the clocks stopped.
    exporting.Stop();
    const SiteLines lines = SiteLines::Read(ReferencePath(references_, site));
    exporting.Start();
    const std::string base = std::to_string(site) + "_20261222120000";
    const std::string tmp = data_ + base + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) Die("create", tmp);
    std::vector<std::string> trunks;
    sqlite3_bind_int64(trunk_query_, 1, site);
    while (Step(trunk_query_)) {
      trunks.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(trunk_query_, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(trunk_query_, 0)));
    }
    rowids_.clear();
    size_t line = 0;     // the next line to give
    size_t written = 0;  // the bytes of the site's lines written so far
    for (const std::string& trunk : trunks) {
      sqlite3_bind_int64(row_query_, 1, site);
      Bind(row_query_, 2, trunk);
      while (Step(row_query_)) {
        rowids_.push_back(sqlite3_column_int(row_query_, 0));
        // Every column is read, as views into SQLite's own memory.
        const auto* prefix = sqlite3_column_text(row_query_, 1);
        for (int column = 2; column <= 4; ++column) {
          sqlite3_column_text(row_query_, column);
          sqlite3_column_bytes(row_query_, column);
        }
        // One line per record but "A", written from the lines in pieces of 256 KiB.
        if (prefix == nullptr || prefix[0] == 'A') continue;
        if (line == lines.ends.size()) Die("export", "more lines than the pass wrote");
        if (lines.ends[line++] - written >= kWriteSize) {
          Write(fd, lines.bytes, written, lines.ends[line - 1]);
          written = lines.ends[line - 1];
        }
      }
    }
    if (line != lines.ends.size()) Die("export", "fewer lines than the pass wrote");
    Write(fd, lines.bytes, written, lines.bytes.size());
    if (::fsync(fd) != 0 || ::close(fd) != 0) Die("sync", tmp);
    SyncFolder(data_);

    // The runs of consecutive rowids, found before the transaction so that it is short.
    std::sort(rowids_.begin(), rowids_.end());
    deletes_.Start();
    Exec("BEGIN EXCLUSIVE TRANSACTION");
    for (size_t first = 0; first < rowids_.size();) {
      size_t last = first;
      while (last + 1 < rowids_.size() && rowids_[last + 1] == rowids_[last] + 1) ++last;
      sqlite3_bind_int64(delete_run_, 1, rowids_[first]);
      sqlite3_bind_int64(delete_run_, 2, rowids_[last]);
      Step(delete_run_);
      first = last + 1;
    }
    LedgerAdd("export", base + ".tmp", "");
    Exec("COMMIT");
    deletes_.Stop();
    SyncFolder(db_folder_);
    Rename(tmp, data_ + base + ".dat");
    SyncFolder(data_);
    LedgerRemove("export", base + ".tmp");
  }

  static constexpr size_t kWriteSize = 256 * 1024;

  static void Write(int fd, const std::string& bytes, size_t from, size_t to) {
    while (from < to) {
      const ssize_t n = ::write(fd, bytes.data() + from, to - from);
      if (n <= 0) Die("write", "export file");
      from += static_cast<size_t>(n);
    }
  }

  std::string data_;
  std::string db_path_;
  std::string db_folder_;
  std::string references_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* origin_add_ = nullptr;
  sqlite3_stmt* ledger_names_ = nullptr;
  sqlite3_stmt* ledger_find_ = nullptr;
  sqlite3_stmt* ledger_add_ = nullptr;
  sqlite3_stmt* ledger_remove_ = nullptr;
  sqlite3_stmt* trunk_query_ = nullptr;
  sqlite3_stmt* row_query_ = nullptr;
  sqlite3_stmt* delete_run_ = nullptr;
  std::vector<int64_t> rowids_;
  long cache_size_;
  Stopwatch deletes_;
};

// ---------------------------------------------------------------------------------------------
// The phases of the pass, as RunTimerPass reports their ends.

class PhaseClock : public PassObserver {
 public:
  // Runs at the end of the ingestion, with the clocks stopped, where given.
  std::function<void(DatabaseConnection&)> at_ingestion_end;

  void PhaseEnded(PassPhase phase, DatabaseConnection& database) override {
    if (phase == PassPhase::kIngestion) {
      halfway = Steady::now();
      cpu_halfway = CpuSeconds();
      if (at_ingestion_end) {
        at_ingestion_end(database);
        paused = Steady::now() - halfway;
        cpu_paused = CpuSeconds() - cpu_halfway;
      }
      sqlite3_trace_v2(g_opened, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &TraceDeletes, nullptr);
      return;
    }
    sqlite3_trace_v2(g_opened, 0, nullptr, nullptr);
    cache_size = std::atol(PragmaText(g_opened, "PRAGMA cache_size").c_str());
    conditions = "journal_mode " + PragmaText(g_opened, "PRAGMA journal_mode") + ", synchronous " +
                 PragmaText(g_opened, "PRAGMA synchronous") + " (1 is NORMAL), cache_size " +
                 PragmaText(g_opened, "PRAGMA cache_size") + " (negative: KiB), page_size " +
                 PragmaText(g_opened, "PRAGMA page_size") + ", SQLite " + sqlite3_libversion();
  }

  Steady::time_point halfway;
  double cpu_halfway = 0;
  Steady::duration paused{};
  double cpu_paused = 0;
  long cache_size = 0;
  std::string conditions;
};

// ---------------------------------------------------------------------------------------------
// The bench.

class Bench {
 public:
  explicit Bench(std::string folder)
      : folder_(std::move(folder)),
        data_(folder_ + "/data/"),
        db_path_(folder_ + "/tollaven.dat"),
        connection_string_(ConnectionString(db_path_)) {}

  // A staging database made from the schema and the corpus's capture files in an empty data
  // folder, written out to the disk.
  Outcome Prepare(const Corpus& c, bool backlog = false) const {
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    if (backlog) {
      std::filesystem::copy_file(BacklogPath(), db_path_,
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      MakeDatabase(db_path_);
    }
    Outcome outcome;
    for (int f = 0; f < c.files; ++f) {
      const std::string text = CaptureFileText(c, f);
      outcome.bytes += static_cast<double>(text.size());
      outcome.largest = std::max(outcome.largest, static_cast<double>(text.size()));
      std::ofstream(data_ + FileName(c, f), std::ios::binary) << text;
    }
    ::sync();
    outcome.ok = true;
    return outcome;
  }

  // The database with the backlog of waiting rows, staged by a pass of their own, for Prepare.
  Outcome MakeBacklog(const Corpus& c) const {
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    MakeDatabase(db_path_);
    for (int site = 1; site <= c.sites; ++site) {
      std::ofstream(data_ + std::to_string(site) + "_20131203_backlog.med", std::ios::binary)
          << BacklogText(c, site);
    }
    Corpus none = c;
    none.files = 0;
    Outcome outcome = Pass(none, "", nullptr, c.waiting);
    std::filesystem::copy_file(db_path_, BacklogPath(),
                               std::filesystem::copy_options::overwrite_existing);
    return outcome;
  }

  // The check run: a pass whose staged rows are compared, at the end of its ingestion, row for
  // row with those the floor stages, and whose export files become the floor's lines.
  Outcome Check(const Corpus& c) const {
    long compared = 0;
    std::string mismatch;
    Outcome outcome =
        Pass(c, "", [&](DatabaseConnection&) { compared = CompareRows(c, mismatch); });
    if (!outcome.ok) return outcome;
    if (!mismatch.empty() || compared != c.Records()) {
      std::fprintf(stderr, "check: %ld rows alike of %ld; %s\n", compared, c.Records(),
                   mismatch.c_str());
      outcome.ok = false;
      return outcome;
    }
    std::filesystem::create_directories(folder_ + "/reference");
    for (const auto& [site, path] : DatFiles()) {
      std::filesystem::copy_file(path, ReferencePath(folder_, site),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return outcome;
  }

  // The pass as the service runs it, through RunTimerPass: the export files left to name, the
  // ingestion, then the export and the staging state. The observer marks the end of each phase
  // and, while the connection is still open, asks it for its conditions. `digest`, unless
  // empty, is the digest the export files must have.
  Outcome Pass(const Corpus& c, const std::string& digest,
               std::function<void(DatabaseConnection&)> at_ingestion_end = nullptr,
               long waiting = 0) const {
    CountingLog log;
    ScopedEventLog installed(&log);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&RememberConnection));
    PosixFileSystem file_system;
    Pcre2RegExp engine;
    engine.SetGlobal(true);
    engine.SetIgnoreCase(true);
    engine.SetMultiline(true);
    SqliteConnection database(folder_);
    PosixClock clock;
    PosixGuidGenerator guid;
    StandardRandom random;
    CaptureSettings settings;
    settings.data_folder = data_;
    settings.record_pattern = kRecordPattern;
    settings.connection_string = connection_string_;
    const ExportSettings export_settings{data_, "dd/mm", ""};
    PhaseClock phases;
    phases.at_ingestion_end = std::move(at_ingestion_end);
    Env env;
    env.file_system = &file_system;
    env.clock = &clock;
    env.guid = &guid;
    env.random = &random;

    const auto started = Steady::now();
    const double cpu_started = CpuSeconds();
    const PassReport counts = RunTimerPass(settings, export_settings, env, engine, database,
                                           "tmrServiceProcess_Timer", &phases);
    const auto ended = Steady::now();
    const double cpu_ended = CpuSeconds();
    const CaptureCounts& captured = counts.captured;
    const ExportCounts& exported = counts.exported;

    Outcome outcome;
    outcome.wall[kIngestion] = Seconds(phases.halfway - started);
    outcome.cpu[kIngestion] = phases.cpu_halfway - cpu_started;
    outcome.wall[kDeletes] = g_deletes.wall();
    outcome.cpu[kDeletes] = g_deletes.cpu();
    outcome.wall[kReadBack] =
        Seconds(ended - phases.halfway - phases.paused) - outcome.wall[kDeletes];
    outcome.cpu[kReadBack] =
        cpu_ended - phases.cpu_halfway - phases.cpu_paused - outcome.cpu[kDeletes];
    outcome.cache_size = phases.cache_size;
    const long rows_left = RowCount(db_path_);
    int dat_files = 0;
    int other_files = 0;
    const std::string got = Digest(dat_files, other_files);
    std::snprintf(outcome.digest, sizeof outcome.digest, "%s", got.c_str());
    // The backlog's own pass stages its files and writes nothing.
    const bool backlog = c.files == 0;
    outcome.ok = log.entries == 0 && counts.export_ran &&
                 captured.files_read == (backlog ? c.sites : c.files) &&
                 captured.records_staged == (backlog ? waiting : c.Records()) &&
                 exported.lines_exported == c.Lines() && exported.rows_deleted == c.Records() &&
                 exported.files_written == (backlog ? 0 : c.sites) && rows_left == waiting &&
                 dat_files == (backlog ? 0 : c.sites) && other_files == 0 &&
                 (digest.empty() || digest == got);
    std::snprintf(outcome.text, sizeof outcome.text,
                  "%s\n  output: %" PRId64 " records staged, %" PRId64
                  " lines in %d \".dat\" files (%.0f bytes), digest %s (group identifiers "
                  "blanked), %ld rows left, %d other files left",
                  phases.conditions.c_str(), captured.records_staged, exported.lines_exported,
                  dat_files, DatBytes(), got.c_str(), rows_left, other_files);
    if (!outcome.ok) std::fprintf(stderr, "pass: %s\n", outcome.text);
    return outcome;
  }

  // The floor on the same corpus; its export files must have the pass's digest.
  Outcome FloorRun(const Corpus& c, long cache_size, const std::string& digest) const {
    Floor floor(data_, db_path_, folder_, cache_size);
    Outcome outcome = floor.Run(c);
    int dat_files = 0;
    int other_files = 0;
    const std::string got = Digest(dat_files, other_files);
    std::snprintf(outcome.digest, sizeof outcome.digest, "%s", got.c_str());
    outcome.ok = outcome.ok && RowCount(db_path_) == 0 && dat_files == c.sites &&
                 other_files == 0 && got == digest;
    if (!outcome.ok) {
      std::fprintf(stderr, "floor: digest %s (the pass's %s), %d \".dat\", %d other files\n",
                   got.c_str(), digest.c_str(), dat_files, other_files);
    }
    return outcome;
  }

 private:
  // The rows of the staging table, in rowid order, against those the floor stages; gives the
  // rows alike, and the first difference in `mismatch`.
  long CompareRows(const Corpus& c, std::string& mismatch) const {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT rowid, siteid, prefix, trunk, line1, line2, line3 FROM cdr "
                           "ORDER BY rowid",
                           -1, &query, nullptr) != SQLITE_OK) {
      mismatch = sqlite3_errmsg(db);
      sqlite3_close(db);
      return 0;
    }
    auto text = [&](int column) {
      return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(query, column)),
                              static_cast<size_t>(sqlite3_column_bytes(query, column)));
    };
    long alike = 0;
    int64_t rowid = 0;
    for (const int file : StagingOrder(c)) {
      const int site = SiteOf(c, file);
      ForEachRow(c, file, [&](const Row& row) {
        if (!mismatch.empty()) return;
        ++rowid;
        if (sqlite3_step(query) != SQLITE_ROW) {
          mismatch = "the table ends at rowid " + std::to_string(rowid);
          return;
        }
        if (sqlite3_column_int64(query, 0) != rowid || sqlite3_column_int64(query, 1) != site ||
            text(2) != row.prefix || text(3) != row.trunk || text(4) != row.line1 ||
            text(5) != row.line2 || text(6) != row.line3) {
          mismatch = "rowid " + std::to_string(rowid) + " differs: \"" + std::string(text(4)) +
                     "\" staged, \"" + row.line1 + "\" by the floor";
          return;
        }
        ++alike;
      });
    }
    if (mismatch.empty() && sqlite3_step(query) == SQLITE_ROW) mismatch = "more rows staged";
    sqlite3_finalize(query);
    sqlite3_close(db);
    return alike;
  }

  // The ".dat" files by site.
  std::map<long, std::string> DatFiles() const {
    std::map<long, std::string> by_site;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      if (entry.path().extension() == ".dat") {
        by_site[std::atol(entry.path().filename().c_str())] = entry.path().string();
      }
    }
    return by_site;
  }

  double DatBytes() const {
    double bytes = 0;
    for (const auto& [site, path] : DatFiles()) {
      bytes += static_cast<double>(std::filesystem::file_size(path));
    }
    return bytes;
  }

  // FNV-1a over the ".dat" files in the order of their site, each line with its group
  // identifier (positions 3 to 39) blanked.
  std::string Digest(int& dat_files, int& other_files) const {
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      if (entry.path().extension() == ".dat") {
        ++dat_files;
      } else {
        ++other_files;
      }
    }
    uint64_t hash = 1469598103934665603ull;
    for (const auto& [site, path] : DatFiles()) {
      std::ifstream in(path, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        for (size_t i = 2; i < 39 && i < line.size(); ++i) line[i] = ' ';
        line += '\n';
        for (const char ch : line) {
          hash ^= static_cast<unsigned char>(ch);
          hash *= 1099511628211ull;
        }
      }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
  }

  std::string BacklogPath() const { return folder_ + "/backlog.dat"; }

  std::string folder_;
  std::string data_;
  std::string db_path_;
  std::string connection_string_;
};

std::string FirstLine(const char* path, std::string_view starting) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(starting)) continue;
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
  }
  return "?";
}

// The load averages of the last 1, 5 and 15 minutes.
std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double LoadNow() { return std::atof(Load().c_str()); }

double KiBToMiB(long kib) { return static_cast<double>(kib) / 1024.0; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one corpus gave: the medians of the whole pass and of its floor, wall.
struct Figures {
  double pass = 0;
  double floor = 0;
  std::string summary;
};

// How much slower than the pass's a floor phase's median may be before it is a bug of the floor:
// where both send the same statements (the deletes of a corpus whose sites' rows are one run
// each) their times differ by the noise of the rounds alone. A phase bound by the disk's syncs
// (the deletes) varies by more than that on a shared machine, so a floor phase is a bug only
// when, besides its median, even its fastest round is slower than the pass's median: a floor
// that does more work than the pass is slower in every round, noise moves a few.
constexpr double kNoise = 1.02;

// Measures one corpus over `rounds` rounds and prints its table. False when a run failed or
// the floor was slower than the pass in a phase.
bool MeasureCorpus(const std::string& base, const Corpus& corpus, int rounds, Figures& figures) {
  std::string folder = std::filesystem::absolute(base).string() + "/tollaven-floor-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return false;
  }
  const Bench bench(folder);
  const std::string load_before = Load();

  const Outcome prepared = InChild([&] { return bench.Prepare(corpus); });
  const Outcome check = prepared.ok ? InChild([&] { return bench.Check(corpus); }) : Outcome{};
  if (!prepared.ok || !check.ok) {
    std::fprintf(stderr, "the check run failed\n");
    std::filesystem::remove_all(folder);
    return false;
  }
  const std::string digest = check.digest;
  if (corpus.waiting > 0 && !InChild([&] { return bench.MakeBacklog(corpus); }).ok) {
    std::fprintf(stderr, "the backlog could not be staged\n");
    std::filesystem::remove_all(folder);
    return false;
  }
  std::vector<double> backlog_wall, backlog_cpu;

  // Per phase and the whole, per round: wall and CPU of pass and floor.
  std::vector<double> pass_wall[kPhases + 1], floor_wall[kPhases + 1];
  std::vector<double> pass_cpu[kPhases + 1], floor_cpu[kPhases + 1];
  std::vector<double> loads;
  Outcome last_pass;
  long pass_peak = 0, floor_peak = 0;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    loads.push_back(LoadNow());
    Outcome p, f, b;
    auto run_backlog = [&] {
      if (corpus.waiting == 0) {
        b.ok = true;
      } else if (InChild([&] { return bench.Prepare(corpus, true); }).ok) {
        b = InChild([&] { return bench.Pass(corpus, digest, nullptr, corpus.waiting); });
      }
    };
    auto run_pass = [&] {
      if (InChild([&] { return bench.Prepare(corpus); }).ok) {
        p = InChild([&] { return bench.Pass(corpus, digest); });
      }
    };
    auto run_floor = [&] {
      if (InChild([&] { return bench.Prepare(corpus); }).ok) {
        f = InChild([&] { return bench.FloorRun(corpus, check.cache_size, digest); });
      }
    };
    if (round % 2 == 0) {
      run_pass();
      if (p.ok) run_floor();
      if (f.ok) run_backlog();
    } else {
      run_backlog();
      if (b.ok) run_floor();
      if (f.ok) run_pass();
    }
    if (!p.ok || !f.ok || !b.ok) {
      std::fprintf(stderr, "round %d failed: pass %d, floor %d, pass with the backlog %d\n",
                   round + 1, p.ok, f.ok, b.ok);
      ok = false;
      break;
    }
    last_pass = p;
    for (int i = 0; i < kPhases; ++i) {
      pass_wall[i].push_back(p.wall[i]);
      floor_wall[i].push_back(f.wall[i]);
      pass_cpu[i].push_back(p.cpu[i]);
      floor_cpu[i].push_back(f.cpu[i]);
    }
    pass_wall[kPhases].push_back(p.Wall());
    floor_wall[kPhases].push_back(f.Wall());
    pass_cpu[kPhases].push_back(p.Cpu());
    floor_cpu[kPhases].push_back(f.Cpu());
    backlog_wall.push_back(b.Wall());
    backlog_cpu.push_back(b.Cpu());
    pass_peak = std::max(pass_peak, p.peak_kib);
    floor_peak = std::max(floor_peak, f.peak_kib);
    std::fprintf(stderr, "round %d (load %.2f): pass %.3f s, floor %.3f s\n", round + 1,
                 loads.back(), p.Wall(), f.Wall());
  }
  std::filesystem::remove_all(folder);
  if (!ok) return false;

  utsname host{};
  ::uname(&host);
  std::printf("conditions\n");
  std::printf(
      "  corpus: %ld records (%ld lines) in %d capture file%s of %d records (%.1f MiB, "
      "largest %.1f MiB), %d site%s of %d trunks; a cycle of 25 records of every kind\n",
      corpus.Records(), corpus.Lines(), corpus.files, corpus.files == 1 ? "" : "s",
      corpus.records_per_file, prepared.bytes / kMiB, prepared.largest / kMiB, corpus.sites,
      corpus.sites == 1 ? "" : "s", kTrunksPerSite);
  std::printf("  database: %s\n", last_pass.text);
  std::printf(
      "  check run: the pass's %ld staged rows alike row for row with the floor's; the floor "
      "writes the pass's export bytes (digest %s)\n",
      corpus.Records(), digest.c_str());
  std::printf("  connection: SyncPragma=NORMAL, Timeout=3000; folder %s on %s\n", folder.c_str(),
              FileSystemType(base).c_str());
  const auto [least_load, most_load] = std::minmax_element(loads.begin(), loads.end());
  std::printf(
      "  machine: %s, %ld cores, %s %s; load average %s before, %s after, 1-minute load %.2f "
      "to %.2f at the rounds' starts\n",
      FirstLine("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
      host.sysname, host.release, load_before.c_str(), Load().c_str(), *least_load, *most_load);
  std::printf(
      "  medians of %d round%s, pass and floor alternating (each first every other round); "
      "spread: the fastest and slowest round\n\n",
      rounds, rounds == 1 ? "" : "s");

  std::vector<std::string> bugs;
  auto table = [&](const char* title, std::vector<double>* pass, std::vector<double>* floor) {
    std::printf("  %-28s %8s %17s %8s %17s %7s\n", title, "pass s", "(spread)", "floor s",
                "(spread)", "ratio");
    for (int i = 0; i <= kPhases; ++i) {
      const double p = Median(pass[i]);
      const double f = Median(floor[i]);
      const auto [p_min, p_max] = std::minmax_element(pass[i].begin(), pass[i].end());
      const auto [f_min, f_max] = std::minmax_element(floor[i].begin(), floor[i].end());
      std::printf("  %-28s %8.3f  (%6.3f-%6.3f) %8.3f  (%6.3f-%6.3f) %7.2f\n", kPhaseNames[i], p,
                  *p_min, *p_max, f, *f_min, *f_max, f > 0 ? p / f : 0.0);
      if (f > p * kNoise && *f_min > p) {
        bugs.push_back(std::string(title) + ", " + kPhaseNames[i]);
      }
    }
  };
  table("wall time", pass_wall, floor_wall);
  std::printf("\n");
  table("CPU time, user and system", pass_cpu, floor_cpu);

  auto ratio = [&](std::vector<double>* pass, std::vector<double>* floor, int i) {
    return Median(pass[i]) / Median(floor[i]);
  };
  const double whole = ratio(pass_wall, floor_wall, kPhases);
  const double ingestion = ratio(pass_wall, floor_wall, kIngestion);
  const double read_back = ratio(pass_wall, floor_wall, kReadBack);
  const double bound = 1.1 * prepared.largest / kMiB + 64;
  std::printf(
      "\n  goals: whole pass %.2f of the floor (at most 1.25: %s), ingestion %.2f (at most "
      "1.10: %s), read-back and write %.2f (at most 1.5: %s)\n",
      whole, whole <= 1.25 ? "met" : "NOT met", ingestion, ingestion <= 1.10 ? "met" : "NOT met",
      read_back, read_back <= 1.5 ? "met" : "NOT met");
  std::printf(
      "  peak memory: pass %.1f MiB, floor %.1f MiB; bound 1.1 x %.1f + 64 = %.1f MiB: %s\n",
      KiBToMiB(pass_peak), KiBToMiB(floor_peak), prepared.largest / kMiB, bound,
      KiBToMiB(pass_peak) <= bound ? "met" : "NOT met");
  std::printf(
      "  per capture file: pass %.2f ms, floor %.2f ms of ingestion; per site: pass %.2f ms, "
      "floor %.2f ms of export\n",
      1000 * Median(pass_wall[kIngestion]) / corpus.files,
      1000 * Median(floor_wall[kIngestion]) / corpus.files,
      1000 * (Median(pass_wall[kReadBack]) + Median(pass_wall[kDeletes])) / corpus.sites,
      1000 * (Median(floor_wall[kReadBack]) + Median(floor_wall[kDeletes])) / corpus.sites);
  if (corpus.waiting > 0) {
    const double wall = Median(backlog_wall) / Median(pass_wall[kPhases]) - 1;
    const double cpu = Median(backlog_cpu) / Median(pass_cpu[kPhases]) - 1;
    const auto [least, most] = std::minmax_element(backlog_wall.begin(), backlog_wall.end());
    std::printf(
        "  with %d rows waiting (%d calls of an \"S\" and an \"X\" on trunks of their own): "
        "pass %.3f s (%.3f-%.3f), CPU %.3f s; %+.1f %% wall, %+.1f %% CPU against the pass "
        "without them (goal at most +5 %%: %s)\n",
        corpus.waiting, corpus.waiting / 2, Median(backlog_wall), *least, *most,
        Median(backlog_cpu), 100 * wall, 100 * cpu, wall <= 0.05 ? "met" : "NOT met");
  }
  char summary[512];
  std::snprintf(summary, sizeof summary,
                "%ld records, %d files, %d sites, medians of %d interleaved rounds at load "
                "%.1f-%.1f on %ld cores: pass %.2f s, floor %.2f s, %.2fx (ingestion %.2fx, "
                "read-back and write %.2fx, deletes %.2fx; CPU %.2fx); peak %.0f MiB; digest %s",
                corpus.Records(), corpus.files, corpus.sites, rounds, *least_load, *most_load,
                ::sysconf(_SC_NPROCESSORS_ONLN), Median(pass_wall[kPhases]),
                Median(floor_wall[kPhases]), whole, ingestion, read_back,
                ratio(pass_wall, floor_wall, kDeletes), ratio(pass_cpu, floor_cpu, kPhases),
                KiBToMiB(pass_peak), digest.c_str());
  std::printf("  summary: %s\n", summary);
  for (const std::string& bug : bugs) {
    std::printf("  FLOOR BUG: the floor is slower than the pass (%s)\n", bug.c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  figures.pass = Median(pass_wall[kPhases]);
  figures.floor = Median(floor_wall[kPhases]);
  figures.summary = summary;
  return bugs.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int rounds = 5;
  int sites = 5;
  int files_per_site = 2;
  int waiting = 0;
  std::vector<double> singles;
  std::string base = std::filesystem::temp_directory_path().string();
  auto list = [](const char* text, auto&& add) {
    for (const char* p = text; *p != '\0';) {
      char* end = nullptr;
      const double value = std::strtod(p, &end);
      if (end == p) break;
      add(value);
      p = *end == ',' ? end + 1 : end;
    }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--records" && i + 1 < argc) {
      list(argv[++i], [&](double n) { sizes.push_back(std::max(1L, static_cast<long>(n))); });
    } else if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--sites" && i + 1 < argc) {
      sites = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--files-per-site" && i + 1 < argc) {
      files_per_site = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--waiting" && i + 1 < argc) {
      waiting = std::max(0, std::atoi(argv[++i]));
    } else if (argument == "--single" && i + 1 < argc) {
      list(argv[++i], [&](double mib) { singles.push_back(std::max(1.0, mib)); });
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr,
                   "usage: %s [--records N,...] [--rounds N] [--sites N] [--files-per-site N] "
                   "[--waiting N] [--single MiB,...] [folder]\n",
                   argv[0]);
      return 2;
    } else {
      base = argument;
    }
  }
  if (sizes.empty() && singles.empty()) sizes.push_back(1000000);

  std::vector<Corpus> corpora;
  for (const long records : sizes) {
    const int files = sites * files_per_site;
    const long per_file = (records / files + kCycleRecords - 1) / kCycleRecords * kCycleRecords;
    corpora.push_back({sites, files, static_cast<int>(per_file), waiting});
  }
  const Corpus probe{1, 1, kCycleRecords * 40};
  const double record_bytes =
      static_cast<double>(CaptureFileText(probe, 0).size()) / probe.records_per_file;
  for (const double mib : singles) {
    corpora.push_back(
        {1, 1, (static_cast<int>(mib * kMiB / record_bytes) / kCycleRecords + 1) * kCycleRecords});
  }

  std::vector<Figures> figures(corpora.size());
  bool ok = true;
  for (size_t i = 0; i < corpora.size(); ++i) {
    if (!MeasureCorpus(base, corpora[i], rounds, figures[i])) ok = false;
  }
  // The cost per record of each corpus of several files over that of the first: 1.00 is linear.
  if (ok && sizes.size() > 1) {
    std::printf("linearity, microseconds per record (pass, floor):");
    for (size_t i = 0; i < sizes.size(); ++i) {
      const double records = static_cast<double>(corpora[i].Records());
      std::printf(" %ld: %.2f, %.2f;", corpora[i].Records(), 1e6 * figures[i].pass / records,
                  1e6 * figures[i].floor / records);
    }
    std::printf("\n");
  }
  return ok ? 0 : 1;
}
