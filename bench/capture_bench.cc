// Stages 1,000,000 three-line records from 50 capture files of about 2 MB each, and times the
// same rows inserted straight from memory with the same statement as the floor SQLite sets.
// Run on demand: build/tollaven_bench [folder for the temporary files]

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ingest/capture_pass.h"
#include "platform/database-sqlite.h"
#include "platform/event_log.h"
#include "platform/file_system-posix.h"
#include "platform/regexp-pcre2.h"
#include "util/report.h"

namespace {

using namespace tollaven;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 50;
constexpr int kRecordsPerFile = 20000;
constexpr const char* kRecordPattern =
    "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ ]+\\d\\d \\d{5}.*)?(?:\r\n&\\d\\d:\\d\\d.*)?";
constexpr const char* kInsertSql =
    "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (?1,?2,?3,?4,?5,?6)";

// Counts the error entries of the pass; the benchmark fails on any.
class CountingLog : public EventLog {
 public:
  void WriteEventLog(int16_t, int32_t, const std::string& text) noexcept override {
    ++entries;
    std::fprintf(stderr, "event: %s\n", text.c_str());
  }
  int entries = 0;
};

struct Row {
  std::string prefix, trunk, line1, line2, line3;
};

// The records of one capture file, as the pass would stage them.
std::vector<Row> MakeRows(int file) {
  static const char kLetters[] = "NSXEBLN";
  std::vector<Row> rows;
  rows.reserve(kRecordsPerFile);
  char buffer[160];
  for (int i = 0; i < kRecordsPerFile; ++i) {
    const int n = file * kRecordsPerFile + i;
    const char letter = kLetters[n % 7];
    const int trunk = 100 + n % 900;
    Row row;
    row.prefix = std::string(1, letter);
    switch (n % 3) {
      case 0:  // extension to trunk
        std::snprintf(buffer, sizeof buffer, "%c %03d 00 DN%04d  T%06d %02d/%02d %02d:%02d "
                      "00:%02d:%02d 0%09d", letter, n % 1000, 2000 + n % 7000, trunk,
                      1 + n % 28, 1 + n % 12, n % 24, n % 60, n % 60, (n * 7) % 60,
                      (n * 7919) % 1000000000);
        row.trunk = std::to_string(1000000 + trunk).substr(1);
        break;
      case 1:  // trunk to extension
        std::snprintf(buffer, sizeof buffer, "%c %03d 00 T%06d DN%04d  %02d/%02d %02d:%02d "
                      "00:%02d:%02d", letter, n % 1000, trunk, 2000 + n % 7000, 1 + n % 28,
                      1 + n % 12, n % 24, n % 60, n % 60, (n * 7) % 60);
        row.trunk = std::to_string(1000000 + trunk).substr(1);
        break;
      default:  // trunk to trunk
        std::snprintf(buffer, sizeof buffer, "%c %03d 00 A%06d T%06d %02d/%02d %02d:%02d "
                      "00:%02d:%02d 00%014d", letter, n % 1000, trunk, trunk + 1, 1 + n % 28,
                      1 + n % 12, n % 24, n % 60, n % 60, (n * 7) % 60, n * 31);
        row.trunk = std::to_string(1000000 + trunk).substr(1);
        break;
    }
    row.line1 = buffer;
    std::snprintf(buffer, sizeof buffer, "00 %05d 0000 000 %016d", n % 100000, n * 13);
    row.line2 = buffer;
    std::snprintf(buffer, sizeof buffer, "&%02d:%02d", n % 60, (n * 3) % 60);
    row.line3 = buffer;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string FileText(const std::vector<Row>& rows) {
  std::string text;
  text.reserve(rows.size() * 112);
  for (const Row& row : rows) {
    text += row.line1 + "\r\n   " + row.line2 + "\r\n" + row.line3 + "\r\n";
  }
  return text;
}

std::string FileName(int file) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_20131204_%02d.med", 7 + file % 5, file);
  return name;
}

int SiteOf(int file) { return 7 + file % 5; }

void MakeDatabase(const std::string& path) {
  std::filesystem::remove(path);
  std::ifstream in(TOLLAVEN_SOURCE_DIR "/schema/tollaven.sql");
  std::stringstream schema;
  schema << in.rdbuf();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "schema: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_close(db);
}

long RowCount(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM cdr", -1, &stmt, nullptr);
  sqlite3_step(stmt);
  const long count = static_cast<long>(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  std::string folder = base + "/tollaven-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string data = folder + "/data/";
  std::filesystem::create_directories(data);
  const std::string db_path = folder + "/tollaven.dat";
  const std::string connection_string =
      "Driver=SQLite3 ODBC Driver;Database=" + db_path +
      ";LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
  const long total = static_cast<long>(kFiles) * kRecordsPerFile;

  CountingLog log;
  ScopedEventLog installed(&log);
  PosixFileSystem file_system;
  Pcre2RegExp engine;
  engine.SetGlobal(true);
  engine.SetIgnoreCase(true);
  engine.SetMultiline(true);
  SqliteConnection database(folder);

  // Matching alone, on one file's text.
  const std::string sample = FileText(MakeRows(0));
  std::vector<RegExpMatch> matches;
  engine.SetPattern(kRecordPattern);
  engine.Execute(sample, matches);  // compiles
  constexpr int kMatchRuns = 20;
  auto started = Clock::now();
  for (int i = 0; i < kMatchRuns; ++i) engine.Execute(sample, matches);
  const double sample_mb = static_cast<double>(sample.size()) / 1e6;
  const double match_mb_s = sample_mb * kMatchRuns / Seconds(Clock::now() - started);
  engine.SetPattern("^ *\r\n");
  started = Clock::now();
  for (int i = 0; i < kMatchRuns; ++i) engine.Replace(sample, "");
  const double blank_mb_s = sample_mb * kMatchRuns / Seconds(Clock::now() - started);

  double best_ingest = 1e9;
  double best_baseline = 1e9;
  double megabytes = 0;
  long peak_after_ingest = 0;
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    // Ingestion: the pass over 50 capture files.
    MakeDatabase(db_path);
    megabytes = 0;
    for (int f = 0; f < kFiles; ++f) {
      const std::string text = FileText(MakeRows(f));
      megabytes += static_cast<double>(text.size()) / 1e6;
      std::ofstream(data + FileName(f), std::ios::binary) << text;
    }
    ::sync();
    CaptureSettings settings;
    settings.data_folder = data;
    settings.record_pattern = kRecordPattern;
    settings.connection_string = connection_string;
    started = Clock::now();
    RunCapturePass(settings, file_system, engine, database, nullptr);
    const double ingest = Seconds(Clock::now() - started);
    if (log.entries != 0 || RowCount(db_path) != total) {
      std::fprintf(stderr, "the pass did not stage %ld rows\n", total);
      return 1;
    }
    best_ingest = std::min(best_ingest, ingest);
    peak_after_ingest = std::max(peak_after_ingest, PeakKiB());

    // Baseline: the same rows from memory, same statement, one transaction per file.
    MakeDatabase(db_path);
    database.Open(connection_string);
    {
      auto insert = database.Prepare(kInsertSql, "insert");
      Clock::duration baseline{};
      for (int f = 0; f < kFiles; ++f) {
        const std::vector<Row> rows = MakeRows(f);
        const auto file_started = Clock::now();
        database.Execute("BEGIN TRANSACTION", "begin");
        for (const Row& row : rows) {
          insert->BindInt(1, SiteOf(f));
          insert->BindText(2, row.prefix);
          insert->BindText(3, row.trunk);
          insert->BindText(4, row.line1);
          insert->BindText(5, row.line2);
          insert->BindText(6, row.line3);
          insert->Step();
        }
        database.Execute("COMMIT", "commit");
        baseline += Clock::now() - file_started;
      }
      best_baseline = std::min(best_baseline, Seconds(baseline));
    }
    database.Close();
    if (RowCount(db_path) != total) {
      std::fprintf(stderr, "the baseline did not insert %ld rows\n", total);
      return 1;
    }
  }
  std::filesystem::remove_all(folder);

  const double ingest_rate = total / best_ingest;
  const double baseline_rate = total / best_baseline;
  std::printf("capture files:        %d, %.1f MB, %ld records of three lines\n", kFiles,
              megabytes, total);
  std::printf("record matching:      %.0f MB/s (one %.2f MB file, PCRE2 JIT)\n", match_mb_s,
              static_cast<double>(sample.size()) / 1e6);
  std::printf("blank-line removal:   %.0f MB/s\n", blank_mb_s);
  std::printf("ingestion:            %.0f records/s (%.2f s, %.1f MB/s of capture text)\n",
              ingest_rate, best_ingest, megabytes / best_ingest);
  std::printf("baseline (SQLite):    %.0f records/s (%.2f s)\n", baseline_rate, best_baseline);
  std::printf("ingestion / baseline: %.2f\n", ingest_rate / baseline_rate);
  std::printf("peak memory:          %.1f MB (resident, after the ingestion runs)\n",
              static_cast<double>(peak_after_ingest) / 1024.0);
  return 0;
}
