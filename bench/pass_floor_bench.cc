// The pass beside its floor. The floor is the pass's own database and file work done through
// the bare sqlite3 C API and bare system calls, with nothing of the project in between: the
// same connection settings, statements, transactions and syncs, in the same order, on the same
// corpus. What the pass spends above the floor is the cost of the project's own code.
//
// Per capture file both do: the claim (a rename in the data folder and its sync), the read of
// the file, the ledger lookup, one transaction of the file's inserts and its ledger entry, the
// sync of the database's folder after the commit, and the removal of the file. Per site of the
// export: the ".tmp" file created, the site's trunk query and one row query per trunk reading
// every column, one 175-character line per written record, the file's sync; one exclusive
// transaction of the IN-list deletes and the file's ledger entry, the sync of the database's
// folder, the rename to ".dat" and the data folder's sync, then the ledger entry's removal in
// a commit of its own. Then the slice query of the staging state. The floor takes the records
// already split into their values and writes a fixed line for each record that gives one: the
// splitting, the content hash, the interpretation and the line's formatting are the project's
// work, above it.
//
// The corpus: several sites, two capture files per site, ten trunks per site, in a cycle of
// calls of every record kind ("N"; "A" then "N"; "L"; "B"; "S","E"; "S","X","E";
// "S","X","X","E"). Every call is complete within its file, so every row is exported.
//
// Phases: ingestion (the connection's open up to the last capture file's removal), export
// read-back and write (the rest up to the connection's close, less the deletes), deletes (each
// site's exclusive transaction from its start up to its commit). In the pass the deletes are
// timed by a trace callback that SQLite calls at the start and end of each statement, set only
// for the export.
//
// Beside the wall-clock time of each phase the benchmark gives the CPU time the process spent
// in it (user and system), which the waits for the disk leave out: on a machine shared with other
// work those waits vary the most.
//
// Every run is a child process of its own, so that each peak memory is that run's. A run of the
// pass also checks its result: every record staged, every row deleted, one ".dat" file per site
// and no other file left, no event logged; it prints a digest of the export files with the group
// identifiers blanked, which must not change when the code changes.
//
// Run on demand:
//   build/tollaven_pass_floor_bench [--records N,...] [--rounds N] [--sites N]
//       [--single MiB,...] [folder for the temporary files]
// --records measures a corpus of each size (1,000,000 records unless told), five sites unless
// told, and with several sizes the cost per record of each over that of the first; --single
// measures one capture file of each size (one site), as for the peak memory of large files.
// Five rounds unless told.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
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
constexpr int kFilesPerSite = 2;
constexpr size_t kLineWidth = 175;  // an export line with a one-letter prefix, without CR LF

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
  long Records() const { return static_cast<long>(files) * records_per_file; }
  // Each cycle has one "A" record, which writes no line.
  long Lines() const { return Records() - Records() / kCycleRecords; }
};

int SiteOf(const Corpus& c, int file) { return 1 + file % c.sites; }

std::string FileName(const Corpus& c, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_20131204_%02d.med", SiteOf(c, file), file);
  return name;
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

struct Outcome {
  bool ok = false;
  double ingestion = 0;      // seconds
  double exporting = 0;      // seconds, the deletes included
  double deletes = 0;        // seconds
  double cpu_ingestion = 0;  // CPU seconds of the process, user and system, in those phases
  double cpu_exporting = 0;
  double bytes = 0;  // of the capture files, when preparing
  double largest = 0;
  long cache_size = 0;  // the pass's PRAGMA cache_size, which the floor sets too
  long peak_kib = 0;
  char text[768] = {};
  double Total() const { return ingestion + exporting; }
  double CpuTotal() const { return cpu_ingestion + cpu_exporting; }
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

// ---------------------------------------------------------------------------------------------
// The deletes of the pass, timed from SQLite's trace callbacks: from the start of each
// "BEGIN EXCLUSIVE TRANSACTION" to the end of the "COMMIT" after it.

sqlite3* g_opened = nullptr;  // the connection opened last in this process
Steady::time_point g_delete_started;
bool g_in_delete = false;
Steady::duration g_deleting{};

int RememberConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  g_opened = db;
  return SQLITE_OK;
}

int TraceDeletes(unsigned type, void*, void* p, void* x) {
  if (type == SQLITE_TRACE_STMT) {
    const char* sql = static_cast<const char*>(x);
    if (sql != nullptr && std::strncmp(sql, "BEGIN EXCLUSIVE", 15) == 0) {
      g_delete_started = Steady::now();
      g_in_delete = true;
    }
  } else if (type == SQLITE_TRACE_PROFILE && g_in_delete) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    if (sql != nullptr && std::strcmp(sql, "COMMIT") == 0) {
      g_deleting += Steady::now() - g_delete_started;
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

// ---------------------------------------------------------------------------------------------
// The floor's bare calls.

class Floor {
 public:
  Floor(std::string data, std::string db_path, long cache_size)
      : data_(std::move(data)),
        db_path_(std::move(db_path)),
        db_folder_(std::filesystem::path(db_path_).parent_path().string()),
        cache_size_(cache_size) {}

  // Returns the phases' times; fails the child on any error.
  Outcome Run(const Corpus& c) {
    const auto started = Steady::now();
    const double cpu_started = CpuSeconds();
    Open();
    // The ledger's table, made by each of its users, and the export files left to name.
    Exec(kLedgerCreate);
    Prepare(&ledger_names_, "SELECT name FROM ledger WHERE kind = ?1 ORDER BY name");
    Names("export");
    Exec(kLedgerCreate);
    Names("capture");
    Prepare(&ledger_find_, "SELECT hash FROM ledger WHERE kind = ?1 AND name = ?2");
    Prepare(&ledger_add_, "INSERT OR REPLACE INTO ledger (kind,name,hash) VALUES (?1,?2,?3)");
    Prepare(&ledger_remove_, "DELETE FROM ledger WHERE kind = ?1 AND name = ?2");
    Steady::duration ingesting = Steady::now() - started;
    double cpu_ingesting = CpuSeconds() - cpu_started;
    for (int f = 0; f < c.files; ++f) {
      // The floor does not split records: each file's rows are made with the clocks stopped.
      const PackedRows rows = PackedRows::Of(c, f);
      const auto file_started = Steady::now();
      const double cpu_file_started = CpuSeconds();
      StageFile(FileName(c, f), SiteOf(c, f), rows);
      ingesting += Steady::now() - file_started;
      cpu_ingesting += CpuSeconds() - cpu_file_started;
    }
    const auto ingested = Steady::now();
    const double cpu_ingested = CpuSeconds();

    Exec(kLedgerCreate);
    Names("export");
    std::vector<int> sites;
    {
      sqlite3_stmt* query = nullptr;
      Prepare(&query, "SELECT siteid FROM cdr GROUP BY siteid");
      while (Step(query)) sites.push_back(sqlite3_column_int(query, 0));
      sqlite3_finalize(query);
    }
    Prepare(&trunk_query_, "SELECT trunk FROM cdr WHERE siteid = ? GROUP BY trunk");
    Prepare(&row_query_,
            "SELECT rowid, prefix, SUBSTR(line1,1,255) AS line1, SUBSTR(line2,1,255) AS line2, "
            "SUBSTR(line3,1,255) AS line3 FROM cdr WHERE siteid = ? AND trunk = ? ORDER BY rowid");
    for (const int site : sites) ExportSite(site);
    {
      sqlite3_stmt* query = nullptr;
      Prepare(&query,
              "SELECT siteid, trunk, prefix, rowid, SUBSTR(line1,1,255) FROM cdr "
              "ORDER BY siteid, trunk, rowid LIMIT 2000");
      while (Step(query)) {
      }
      sqlite3_finalize(query);
    }
    for (sqlite3_stmt* stmt : {insert_, ledger_names_, ledger_find_, ledger_add_, ledger_remove_,
                               trunk_query_, row_query_}) {
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db_);
    db_ = nullptr;
    const auto ended = Steady::now();
    const double cpu_ended = CpuSeconds();

    Outcome outcome;
    outcome.ok = read_back_ > 0;
    outcome.cpu_ingestion = cpu_ingesting;
    outcome.cpu_exporting = cpu_ended - cpu_ingested;
    outcome.ingestion = Seconds(ingesting);
    outcome.exporting = Seconds(ended - ingested);
    outcome.deletes = Seconds(deleting_);
    return outcome;
  }

 private:
  static constexpr const char* kLedgerCreate =
      "CREATE TABLE IF NOT EXISTS ledger (kind TEXT NOT NULL, name TEXT NOT NULL, "
      "hash TEXT NOT NULL, PRIMARY KEY (kind, name))";

  // As the service opens it: read-write, no mutex, plain result codes, the connection string's
  // busy timeout and synchronous setting, and the page cache the pass's connection had.
  void Open() {
    if (sqlite3_open_v2(db_path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Die("open", sqlite3_errmsg(db_));
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, 3000);
    Exec("PRAGMA synchronous=NORMAL");
    Exec(("PRAGMA cache_size=" + std::to_string(cache_size_)).c_str());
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

  static void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) Die("sync", folder);
    ::close(fd);
  }
  static void Rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) Die("rename", from);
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
    if (insert_ == nullptr) Prepare(&insert_, kInsertSql);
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
    LedgerAdd("capture", claimed, "fnv1a4:0123456789abcdef");
    Exec("COMMIT");
    SyncFolder(db_folder_);
    if (::unlink(path.c_str()) != 0) Die("unlink", path);
  }

  void ExportSite(int site) {
    const std::string base = std::to_string(site) + "_20261222120000";
    const std::string tmp = data_ + base + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) Die("create", tmp);
    std::vector<std::string> trunks;
    sqlite3_bind_int64(trunk_query_, 1, site);
    while (Step(trunk_query_)) {
      trunks.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(trunk_query_, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(trunk_query_, 0)));
    }
    rowids_.clear();
    buffer_.clear();
    for (const std::string& trunk : trunks) {
      sqlite3_bind_int64(row_query_, 1, site);
      Bind(row_query_, 2, trunk);
      while (Step(row_query_)) {
        rowids_.push_back(sqlite3_column_int(row_query_, 0));
        // Every column is read, as views into SQLite's own memory.
        const auto* prefix = sqlite3_column_text(row_query_, 1);
        for (int column = 1; column <= 4; ++column) {
          sqlite3_column_text(row_query_, column);
          read_back_ += sqlite3_column_bytes(row_query_, column);
        }
        // One line per record but "A", the width of an export line.
        if (prefix == nullptr || prefix[0] == 'A') continue;
        buffer_.push_back(static_cast<char>(prefix[0]));
        buffer_.append(kLineWidth - 1, ' ');
        buffer_ += "\r\n";
        if (buffer_.size() >= 64 * 1024) Flush(fd);
      }
    }
    Flush(fd);
    if (::fsync(fd) != 0 || ::close(fd) != 0) Die("sync", tmp);
    struct stat st {};
    const std::string dat = data_ + base + ".dat";
    if (::stat(tmp.c_str(), &st) != 0 || ::stat(dat.c_str(), &st) == 0) Die("stat", tmp);

    const auto delete_started = Steady::now();
    Exec("BEGIN EXCLUSIVE TRANSACTION");
    for (const std::string& sql : DeleteStatements()) Exec(sql.c_str());
    LedgerAdd("export", base + ".tmp", "");
    Exec("COMMIT");
    deleting_ += Steady::now() - delete_started;
    SyncFolder(db_folder_);
    Rename(tmp, dat);
    SyncFolder(data_);
    LedgerRemove("export", base + ".tmp");
  }

  void Flush(int fd) {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd, buffer_.data() + done, buffer_.size() - done);
      if (n <= 0) Die("write", "export file");
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

  // The same statements as the export sends: "DELETE FROM cdr WHERE rowid IN (...)", 999 row
  // ids in the first and 1000 in each of the others.
  std::vector<std::string> DeleteStatements() const {
    std::vector<std::string> statements;
    if (rowids_.empty()) return statements;
    constexpr std::string_view kHead = "DELETE FROM cdr WHERE rowid IN (";
    std::string sql(kHead);
    bool first = true;
    for (size_t i = 1; i <= rowids_.size(); ++i) {
      if (i % 1000 == 0) {
        statements.push_back(sql + ")");
        sql = kHead;
        first = true;
      }
      if (!first) sql += ',';
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, rowids_[i - 1]).ptr;
      sql.append(digits, end);
      first = false;
    }
    statements.push_back(sql + ")");
    return statements;
  }

  std::string data_;
  std::string db_path_;
  std::string db_folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* ledger_names_ = nullptr;
  sqlite3_stmt* ledger_find_ = nullptr;
  sqlite3_stmt* ledger_add_ = nullptr;
  sqlite3_stmt* ledger_remove_ = nullptr;
  sqlite3_stmt* trunk_query_ = nullptr;
  sqlite3_stmt* row_query_ = nullptr;
  std::vector<int32_t> rowids_;
  std::string buffer_;
  long cache_size_;
  long read_back_ = 0;
  Steady::duration deleting_{};
};

// ---------------------------------------------------------------------------------------------
// The phases of the pass, as RunTimerPass reports their ends.

class PhaseClock : public PassObserver {
 public:
  void PhaseEnded(PassPhase phase, DatabaseConnection&) override {
    if (phase == PassPhase::kIngestion) {
      halfway = Steady::now();
      cpu_halfway = CpuSeconds();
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
  Outcome Prepare(const Corpus& c) const {
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    MakeDatabase(db_path_);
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

  // The pass as the service runs it, through RunTimerPass: the export files left to name, the
  // ingestion, then the export and the staging state. The observer marks the end of each phase
  // and, while the connection is still open, asks it for its conditions.
  Outcome Pass(const Corpus& c) const {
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
    Env env;
    env.file_system = &file_system;
    env.clock = &clock;
    env.guid = &guid;
    env.random = &random;

    const auto started = Steady::now();
    const double cpu_started = CpuSeconds();
    const PassCounts counts = RunTimerPass(settings, export_settings, env, engine, database,
                                           "tmrServiceProcess_Timer", &phases);
    const auto ended = Steady::now();
    const double cpu_ended = CpuSeconds();
    const CaptureCounts& captured = counts.captured;
    const ExportCounts& exported = counts.exported;

    Outcome outcome;
    outcome.cpu_ingestion = phases.cpu_halfway - cpu_started;
    outcome.cpu_exporting = cpu_ended - phases.cpu_halfway;
    outcome.ingestion = Seconds(phases.halfway - started);
    outcome.exporting = Seconds(ended - phases.halfway);
    outcome.deletes = Seconds(g_deleting);
    outcome.cache_size = phases.cache_size;
    const long rows_left = RowCount(db_path_);
    int dat_files = 0;
    int other_files = 0;
    const std::string digest = Digest(dat_files, other_files);
    outcome.ok = log.entries == 0 && counts.export_ran && captured.files_read == c.files &&
                 captured.records_staged == c.Records() && exported.lines_exported == c.Lines() &&
                 exported.rows_deleted == c.Records() && exported.files_written == c.sites &&
                 rows_left == 0 && dat_files == c.sites && other_files == 0;
    std::snprintf(outcome.text, sizeof outcome.text,
                  "%s\n  output: %" PRId64 " records staged, %" PRId64
                  " lines in %d \".dat\" "
                  "files, digest %s (group identifiers blanked), %ld rows left, %d other files "
                  "left",
                  phases.conditions.c_str(), captured.records_staged, exported.lines_exported,
                  dat_files, digest.c_str(), rows_left, other_files);
    if (!outcome.ok) std::fprintf(stderr, "pass: %s\n", outcome.text);
    return outcome;
  }

  Outcome FloorRun(const Corpus& c, long cache_size) const {
    Floor floor(data_, db_path_, cache_size);
    Outcome outcome = floor.Run(c);
    outcome.ok = outcome.ok && RowCount(db_path_) == 0;
    return outcome;
  }

 private:
  // FNV-1a over the ".dat" files in the order of their site, each line with its group
  // identifier (positions 3 to 39) blanked.
  std::string Digest(int& dat_files, int& other_files) const {
    std::map<long, std::string> by_site;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".dat") {
        ++dat_files;
        by_site[std::atol(name.c_str())] = entry.path().string();
      } else {
        ++other_files;
      }
    }
    uint64_t hash = 1469598103934665603ull;
    for (const auto& [site, path] : by_site) {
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

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double KiBToMiB(long kib) { return static_cast<double>(kib) / 1024.0; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Measures one corpus over `rounds` rounds and prints its table. Gives the medians of the
// whole pass and of the floor; false when a run failed.
bool MeasureCorpus(const std::string& base, const Corpus& corpus, int rounds, double& pass_median,
                   double& floor_median) {
  std::string folder = std::filesystem::absolute(base).string() + "/tollaven-floor-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return false;
  }
  const Bench bench(folder);
  const std::string load_before = Load();

  std::vector<double> pass[4], floor[4];          // ingestion, export less deletes, deletes, whole
  std::vector<double> pass_cpu[3], floor_cpu[3];  // ingestion, export, whole
  Outcome prepared, last_pass;
  long pass_peak = 0, floor_peak = 0;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    // Pass and floor alternate, so that both meet the same load.
    prepared = InChild([&] { return bench.Prepare(corpus); });
    const Outcome p = prepared.ok ? InChild([&] { return bench.Pass(corpus); }) : Outcome{};
    const Outcome ready = p.ok ? InChild([&] { return bench.Prepare(corpus); }) : Outcome{};
    const Outcome f =
        ready.ok ? InChild([&] { return bench.FloorRun(corpus, p.cache_size); }) : Outcome{};
    if (!prepared.ok || !p.ok || !ready.ok || !f.ok) {
      std::fprintf(stderr, "round %d failed: prepare %d, pass %d, floor %d\n", round + 1,
                   prepared.ok, p.ok, f.ok);
      ok = false;
      break;
    }
    last_pass = p;
    for (auto [times, o] : {std::pair{pass, &p}, std::pair{floor, &f}}) {
      times[0].push_back(o->ingestion);
      times[1].push_back(o->exporting - o->deletes);
      times[2].push_back(o->deletes);
      times[3].push_back(o->Total());
    }
    for (auto [times, o] : {std::pair{pass_cpu, &p}, std::pair{floor_cpu, &f}}) {
      times[0].push_back(o->cpu_ingestion);
      times[1].push_back(o->cpu_exporting);
      times[2].push_back(o->CpuTotal());
    }
    pass_peak = std::max(pass_peak, p.peak_kib);
    floor_peak = std::max(floor_peak, f.peak_kib);
    std::fprintf(stderr, "round %d: pass %.2f s, floor %.2f s\n", round + 1, p.Total(), f.Total());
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
  std::printf("  connection: SyncPragma=NORMAL, Timeout=3000; folder %s on %s\n", folder.c_str(),
              FileSystemType(base).c_str());
  std::printf("  machine: %s, %ld cores, %s %s; load average %s before, %s after\n",
              FirstLine("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
              host.sysname, host.release, load_before.c_str(), Load().c_str());
  std::printf("  medians of %d round%s, pass and floor alternating\n\n", rounds,
              rounds == 1 ? "" : "s");

  const char* names[4] = {"ingestion", "export read-back and write", "deletes", "whole pass"};
  std::printf("  %-28s %10s %10s %8s %14s\n", "phase", "pass s", "floor s", "ratio",
              "pass records/s");
  for (int i = 0; i < 4; ++i) {
    const double p = Median(pass[i]);
    const double f = Median(floor[i]);
    std::printf("  %-28s %10.3f %10.3f %8.2f %14.0f\n", names[i], p, f, f > 0 ? p / f : 0.0,
                static_cast<double>(corpus.Records()) / p);
  }
  // CPU time leaves out the waits for the disk, which another developer's build can stretch.
  const char* cpu_names[3] = {"ingestion", "export and deletes", "whole pass"};
  std::printf("\n  %-28s %10s %10s %8s\n", "CPU time, user and system", "pass s", "floor s",
              "ratio");
  for (int i = 0; i < 3; ++i) {
    const double p = Median(pass_cpu[i]);
    const double f = Median(floor_cpu[i]);
    std::printf("  %-28s %10.3f %10.3f %8.2f\n", cpu_names[i], p, f, f > 0 ? p / f : 0.0);
  }
  pass_median = Median(pass[3]);
  floor_median = Median(floor[3]);
  const double ratio = pass_median / floor_median;
  const double ingestion_ratio = Median(pass[0]) / Median(floor[0]);
  std::printf(
      "\n  pass / floor %.2f (goal at most 1.25: %s); ingestion / its floor %.2f (goal at "
      "most 1.10: %s)\n",
      ratio, ratio <= 1.25 ? "met" : "NOT met", ingestion_ratio,
      ingestion_ratio <= 1.10 ? "met" : "NOT met");
  const double bound = 1.1 * prepared.largest / kMiB + 64;
  std::printf(
      "  peak memory: pass %.1f MiB, floor %.1f MiB; bound 1.1 x %.1f + 64 = %.1f MiB: "
      "%s\n\n",
      KiBToMiB(pass_peak), KiBToMiB(floor_peak), prepared.largest / kMiB, bound,
      KiBToMiB(pass_peak) <= bound ? "met" : "NOT met");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int rounds = 5;
  int sites = 5;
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
    } else if (argument == "--single" && i + 1 < argc) {
      list(argv[++i], [&](double mib) { singles.push_back(std::max(1.0, mib)); });
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr,
                   "usage: %s [--records N,...] [--rounds N] [--sites N] [--single MiB,...] "
                   "[folder]\n",
                   argv[0]);
      return 2;
    } else {
      base = argument;
    }
  }
  if (sizes.empty() && singles.empty()) sizes.push_back(1000000);

  std::vector<Corpus> corpora;
  for (const long records : sizes) {
    const int files = sites * kFilesPerSite;
    const long per_file = (records / files + kCycleRecords - 1) / kCycleRecords * kCycleRecords;
    corpora.push_back({sites, files, static_cast<int>(per_file)});
  }
  const Corpus probe{1, 1, kCycleRecords * 40};
  const double record_bytes =
      static_cast<double>(CaptureFileText(probe, 0).size()) / probe.records_per_file;
  for (const double mib : singles) {
    corpora.push_back(
        {1, 1, (static_cast<int>(mib * kMiB / record_bytes) / kCycleRecords + 1) * kCycleRecords});
  }

  std::vector<double> pass_seconds(corpora.size()), floor_seconds(corpora.size());
  for (size_t i = 0; i < corpora.size(); ++i) {
    if (!MeasureCorpus(base, corpora[i], rounds, pass_seconds[i], floor_seconds[i])) return 1;
  }
  // The cost per record of each corpus of several files over that of the first: 1.00 is linear.
  if (sizes.size() > 1) {
    auto per_record = [&](const std::vector<double>& seconds, size_t i) {
      return seconds[i] / static_cast<double>(corpora[i].Records());
    };
    std::printf("linearity, cost per record over that of %ld records:", corpora[0].Records());
    for (size_t i = 1; i < sizes.size(); ++i) {
      std::printf(" %ld: pass %.2f, floor %.2f;", corpora[i].Records(),
                  per_record(pass_seconds, i) / per_record(pass_seconds, 0),
                  per_record(floor_seconds, i) / per_record(floor_seconds, 0));
    }
    std::printf(" (goal within 10 %%)\n");
  }
  return 0;
}
