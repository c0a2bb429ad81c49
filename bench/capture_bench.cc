// Stages 1,000,000 three-line records from 50 capture files of about 2 MB each, and times the
// same rows inserted straight from memory with the same statement as the floor SQLite sets.
// Run on demand: build/tollaven_bench [folder for the temporary files]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ingest/capture_pass.h"
#include "platform/database-sqlite.h"
#include "platform/file_system-posix.h"
#include "platform/regexp-pcre2.h"
#include "staging/ledger.h"
#include "util/report.h"

namespace {

using namespace tollaven;
using namespace tollaven::bench;

constexpr int kFiles = 50;
constexpr int kRecordsPerFile = 20000;

// The records of one capture file, as the pass would stage them: every letter in turn and
// trunks 100 to 999, so that most rows are the only one of their group.
std::vector<Row> MakeRows(int file) {
  // "N" stands at both ends, so it comes up on two records in seven. As 900 is a multiple of 3, a
  // trunk keeps the same layout throughout.
  static const char kLetters[] = "NSXEBLN";
  static const Layout kLayouts[] = {Layout::kExtensionToTrunk, Layout::kTrunkToExtension,
                                    Layout::kTrunkToTrunk};
  std::vector<Row> rows;
  rows.reserve(kRecordsPerFile);
  for (int i = 0; i < kRecordsPerFile; ++i) {
    // The number runs on across files, so no two files share one. Record 1 of file 3 is n =
    // 60,001: letter 'B', trunk 701, layout kTrunkToExtension.
    const int n = file * kRecordsPerFile + i;
    rows.push_back(MakeRecord(n, kLetters[n % 7], 100 + n % 900, kLayouts[n % 3]));
  }
  return rows;
}

std::string FileName(int file) {
  char name[64];
  // The leading number uses the same formula as SiteOf, and the two must change together. File 12
  // gives "9_20131204_12.med".
  std::snprintf(name, sizeof name, "%d_20131204_%02d.med", 7 + file % 5, file);
  return name;
}

int SiteOf(int file) { return 7 + file % 5; }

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
  const std::string connection_string = ConnectionString(db_path);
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
  const std::string sample = CaptureText(MakeRows(0));
  std::vector<RegExpMatch> matches;
  engine.SetPattern(kRecordPattern);
  engine.Execute(sample, matches);  // compiles
  constexpr int kMatchRuns = 20;
  auto started = Steady::now();
  for (int i = 0; i < kMatchRuns; ++i) engine.Execute(sample, matches);
  const double sample_mb = static_cast<double>(sample.size()) / 1e6;
  const double match_mb_s = sample_mb * kMatchRuns / Seconds(Steady::now() - started);
  // The cleaning the pass runs before it matches, each run on a copy made with the clock stopped.
  Steady::duration cleaning{};
  for (int i = 0; i < kMatchRuns; ++i) {
    std::string text = sample;
    const auto cleaning_started = Steady::now();
    RemoveNulsAndBlankLines(text);
    cleaning += Steady::now() - cleaning_started;
  }
  const double blank_mb_s = sample_mb * kMatchRuns / Seconds(cleaning);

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
      const std::string text = CaptureText(MakeRows(f));
      megabytes += static_cast<double>(text.size()) / 1e6;
      std::ofstream(data + FileName(f), std::ios::binary) << text;
    }
    ::sync();
    CaptureSettings settings;
    settings.data_folder = data;
    settings.record_pattern = kRecordPattern;
    settings.connection_string = connection_string;
    started = Steady::now();
    Trap("tmrServiceProcess_Timer", [&] {
      database.Open(connection_string);
      CaptureReport report;
      Ledger ledger(database);
      // A failure is reported and ends the ingestion; the count of the rows below tells.
      static_cast<void>(StageCaptureFiles(settings, file_system, engine, database, ledger,
                                          "tmrServiceProcess_Timer", report));
    });
    database.Close();
    const double ingest = Seconds(Steady::now() - started);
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
      Steady::duration baseline{};
      for (int f = 0; f < kFiles; ++f) {
        const std::vector<Row> rows = MakeRows(f);
        const auto file_started = Steady::now();
        InsertInOneTransaction(database, *insert, SiteOf(f), rows);
        baseline += Steady::now() - file_started;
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
  std::printf("capture files:        %d, %.1f MB, %ld records of three lines\n", kFiles, megabytes,
              total);
  std::printf("record matching:      %.0f MB/s (one %.2f MB file, PCRE2 JIT)\n", match_mb_s,
              static_cast<double>(sample.size()) / 1e6);
  std::printf("cleaning:             %.0f MB/s (NULs and blank lines, in place)\n", blank_mb_s);
  std::printf("ingestion:            %.0f records/s (%.2f s, %.1f MB/s of capture text)\n",
              ingest_rate, best_ingest, megabytes / best_ingest);
  std::printf("baseline (SQLite):    %.0f records/s (%.2f s)\n", baseline_rate, best_baseline);
  std::printf("ingestion / baseline: %.2f\n", ingest_rate / baseline_rate);
  std::printf("peak memory:          %.1f MB (resident, after the ingestion runs)\n",
              static_cast<double>(peak_after_ingest) / 1024.0);
  return 0;
}
