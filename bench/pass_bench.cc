// Whole passes from capture files to export files, as the service runs them: the pass stages
// the records of 50 capture files over 10 sites of 10 trunks each, and the export writes one
// ".dat" file per site and deletes the rows. Times the pass, each of its halves run alone (the
// ingestion on the capture files, then the export on what it staged), and in the same run a
// baseline of the same pass's database work alone: the same rows already split into their
// values, inserted with the same statement and one transaction per file, read back with the
// same site, trunk and row queries reading every column, and deleted with the same statements
// and one transaction per site.
//
// Sizes: 250,000 and 1,000,000 records (the cost should grow linearly), and one capture file of
// 100 MiB (peak memory should stay within 1.1 times the largest capture file plus 64 MiB).
// Every measurement runs in a child process of its own, so that each peak is that case's.
//
// Run on demand: build/tollaven_pass_bench [--rounds N] [--only 250k|1M|100MiB] [folder for the
// temporary files]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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
#include "staging/ledger.h"
#include "staging/staging_statements.h"
#include "util/report.h"

namespace {

using namespace tollaven;
using namespace tollaven::bench;

// The name the benchmark's passes report their errors under.
constexpr const char* kProcedure = "tmrServiceProcess_Timer";

constexpr double kMiB = 1024.0 * 1024.0;

// The calls of a trunk's day in a cycle of 40 records: mostly calls of one "N" record, and
// multi-part calls of two, three and four legs. Every record of the cycle gives a line.
const std::vector<std::string>& CallCycle() {
  static const std::vector<std::string> cycle = [] {
    std::vector<std::string> calls;
    auto add = [&calls](int count, const char* letters) {
      for (int i = 0; i < count; ++i) calls.emplace_back(letters);
    };
    add(10, "N");
    add(1, "SXE");
    add(10, "N");
    add(1, "SE");
    add(11, "N");
    add(1, "SXXE");
    return calls;
  }();
  return cycle;
}
constexpr int kCycleRecords = 40;

struct Case {
  std::string name;
  int sites = 0;
  int trunks_per_site = 0;
  int files = 0;
  int records_per_file = 0;  // a multiple of the cycle, so no call spans two files
  long Records() const { return static_cast<long>(files) * records_per_file; }
};

int SiteOf(const Case& c, int file) { return 1 + file % c.sites; }

std::string FileName(const Case& c, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "%d_20131204_%02d.med", SiteOf(c, file), file);
  return name;
}

// The rows of one capture file, in the order the PBX printed them. The calls go round the
// site's trunks; the legs of one call follow each other on one trunk.
std::vector<Row> MakeRows(const Case& c, int file) {
  static const Layout kLayouts[] = {Layout::kExtensionToTrunk, Layout::kTrunkToExtension,
                                    Layout::kTrunkToTrunk};
  const std::vector<std::string>& cycle = CallCycle();
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(c.records_per_file));
  const int site = SiteOf(c, file);
  int n = file * c.records_per_file;
  for (int call = 0; static_cast<int>(rows.size()) < c.records_per_file; ++call) {
    const std::string& letters = cycle[static_cast<size_t>(call) % cycle.size()];
    const int trunk = site * 100 + call % c.trunks_per_site;
    const Layout layout = kLayouts[call % 3];
    for (const char letter : letters) rows.push_back(MakeRecord(n++, letter, trunk, layout));
  }
  return rows;
}

// What a child process hands back to the benchmark.
struct Outcome {
  bool ok = false;
  // The whole time; the baseline's insert and queries after it (the preparation's sizes).
  double seconds[3] = {0, 0, 0};
  long peak_kib = 0;
  char text[512] = {};
};

class Bench {
 public:
  explicit Bench(std::string folder)
      : folder_(std::move(folder)),
        data_(folder_ + "/data/"),
        db_path_(folder_ + "/tollaven.dat"),
        connection_string_(ConnectionString(db_path_)) {}

  // A staging database made from the schema, and the case's capture files in an empty data
  // folder, written out to the disk.
  Outcome Prepare(const Case& c) const {
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    MakeDatabase(db_path_);
    double bytes = 0;
    double largest = 0;
    for (int f = 0; f < c.files; ++f) {
      const std::string text = CaptureText(MakeRows(c, f));
      bytes += static_cast<double>(text.size());
      largest = std::max(largest, static_cast<double>(text.size()));
      std::ofstream(data_ + FileName(c, f), std::ios::binary) << text;
    }
    ::sync();
    Outcome outcome;
    outcome.ok = true;
    outcome.seconds[1] = bytes;  // sizes, not times
    outcome.seconds[2] = largest;
    return outcome;
  }

  // The whole pass as the service runs it.
  Outcome Pass(const Case& c) const {
    return Run(c, [&](Facilities& f) {
      Env env;
      env.file_system = &f.file_system;
      env.clock = &f.clock;
      env.guid = &f.guid;
      env.random = &f.random;
      f.counts = RunTimerPass(Settings(), Exports(), env, f.engine, f.database, kProcedure);
    });
  }

  // The ingestion half alone, on a connection of its own.
  Outcome Ingestion(const Case& c) const {
    return Run(c, [&](Facilities& f) {
      Trap(kProcedure, [&] {
        f.database.Open(connection_string_);
        Ledger ledger(f.database);
        CaptureReport report;
        // A failure is reported and ends the ingestion; the counts tell the bench.
        static_cast<void>(StageCaptureFiles(Settings(), f.file_system, f.engine, f.database, ledger,
                                            kProcedure, report));
        f.counts.captured = report.counts;
      });
      f.database.Close();
    });
  }

  // The export half alone, on what Ingestion staged.
  Outcome Export(const Case& c) const {
    return Run(c, [&](Facilities& f) {
      f.database.Open(connection_string_);
      {
        Ledger ledger(f.database);
        ExportReport report;
        FinishExportFiles(ledger, Exports(), f.file_system, report);
        ProcessRecords(f.database, ledger, Exports(), f.file_system, f.clock, f.guid, f.random,
                       report);
        f.counts.exported = report.counts;
      }
      f.database.Close();
    });
  }

  // The database work of the pass alone, on a fresh staging database.
  Outcome Baseline(const Case& c) const {
    CountingLog log;
    ScopedEventLog installed(&log);
    Outcome outcome;
    MakeDatabase(db_path_);
    SqliteConnection database(folder_);
    Steady::duration inserting{};
    Steady::duration exporting{};
    long read_back = 0;
    try {
      const auto started = Steady::now();
      database.Open(connection_string_);
      auto insert = database.Prepare(kInsertSql, "insert");
      inserting += Steady::now() - started;
      for (int f = 0; f < c.files; ++f) {
        const std::vector<Row> rows = MakeRows(c, f);
        const int site = SiteOf(c, f);
        const auto file_started = Steady::now();
        InsertInOneTransaction(database, *insert, site, rows);
        inserting += Steady::now() - file_started;
      }
      insert.reset();

      const auto export_started = Steady::now();
      std::vector<int32_t> sites;
      {
        auto query = database.Prepare(kSiteQuery, "site query");
        const int column = query->ColumnIndex("siteid");
        while (query->Step()) sites.push_back(static_cast<int32_t>(query->ColumnInt(column)));
      }
      auto trunk_query = database.Prepare(kTrunkQuery, "trunk query");
      auto row_query = database.Prepare(kRowQuery, "row query");
      const int trunk_column = trunk_query->ColumnIndex("trunk");
      const int rowid_column = row_query->ColumnIndex("rowid");
      const int prefix_column = row_query->ColumnIndex("prefix");
      const int line_columns[3] = {row_query->ColumnIndex("line1"), row_query->ColumnIndex("line2"),
                                   row_query->ColumnIndex("line3")};
      std::vector<int32_t> rowids;
      for (const int32_t site : sites) {
        std::vector<std::string> trunks;
        trunk_query->Reset();
        trunk_query->BindInt(1, site);
        while (trunk_query->Step()) trunks.push_back(trunk_query->ColumnText(trunk_column));
        rowids.clear();
        for (const std::string& trunk : trunks) {
          row_query->Reset();
          row_query->BindInt(1, site);
          row_query->BindText(2, trunk);
          while (row_query->Step()) {
            rowids.push_back(static_cast<int32_t>(row_query->ColumnInt(rowid_column)));
            // Every column is read as the export reads it, into texts of their own.
            const std::string prefix = row_query->ColumnText(prefix_column);
            const std::string line1 = row_query->ColumnText(line_columns[0]);
            const std::string line2 = row_query->ColumnText(line_columns[1]);
            const std::string line3 = row_query->ColumnText(line_columns[2]);
            read_back +=
                static_cast<long>(prefix.size() + line1.size() + line2.size() + line3.size());
          }
        }
        database.Execute("BEGIN TRANSACTION", "begin");
        for (const std::string& sql : DeleteStatements(rowids)) database.Execute(sql, "delete");
        database.Execute("COMMIT", "commit");
      }
      trunk_query.reset();
      row_query.reset();
      outcome.text[0] = '\0';
      Describe(database, outcome);
      database.Close();
      exporting = Steady::now() - export_started;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "baseline: %s\n", e.what());
      return outcome;
    }
    outcome.ok = log.entries == 0 && read_back > 0 && RowCount(db_path_) == 0;
    outcome.seconds[1] = Seconds(inserting);
    outcome.seconds[2] = Seconds(exporting);
    outcome.seconds[0] = outcome.seconds[1] + outcome.seconds[2];
    return outcome;
  }

  const std::string& folder() const { return folder_; }

 private:
  struct Facilities {
    PosixFileSystem file_system;
    Pcre2RegExp engine;
    SqliteConnection database;
    PosixClock clock;
    PosixGuidGenerator guid;
    StandardRandom random;
    PassReport counts;
    explicit Facilities(const std::string& folder) : database(folder) {
      engine.SetGlobal(true);
      engine.SetIgnoreCase(true);
      engine.SetMultiline(true);
    }
  };
  using Work = std::function<void(Facilities&)>;

  CaptureSettings Settings() const {
    CaptureSettings settings;
    settings.data_folder = data_;
    settings.record_pattern = kRecordPattern;
    settings.connection_string = connection_string_;
    return settings;
  }

  ExportSettings Exports() const { return ExportSettings{data_, "dd/mm", ""}; }

  // Times `work` and checks what it did: every record staged, exported as one line and
  // deleted, one ".dat" file per site, and no entry in the event log.
  Outcome Run(const Case& c, const Work& work) const {
    CountingLog log;
    ScopedEventLog installed(&log);
    Facilities f(folder_);
    const auto started = Steady::now();
    work(f);
    const auto ended = Steady::now();

    Outcome outcome;
    outcome.seconds[0] = Seconds(ended - started);
    const long total = c.Records();
    const bool staged =
        f.counts.captured.files_read == 0 ||
        (f.counts.captured.files_read == c.files && f.counts.captured.records_staged == total &&
         (f.counts.exported.files_written > 0 || RowCount(db_path_) == total));
    const bool exported =
        f.counts.exported.files_written == 0 ||
        (f.counts.exported.lines_exported == total && f.counts.exported.rows_deleted == total &&
         f.counts.exported.files_written == c.sites && RowCount(db_path_) == 0 &&
         DatFiles() == c.sites);
    outcome.ok = log.entries == 0 && staged && exported &&
                 (f.counts.captured.files_read > 0 || f.counts.exported.files_written > 0);
    if (!outcome.ok) {
      std::fprintf(stderr,
                   "%s: %" PRId64 " files read, %" PRId64 " records staged, %" PRId64
                   " lines exported, %" PRId64 " files written, %" PRId64 " rows deleted\n",
                   c.name.c_str(), f.counts.captured.files_read, f.counts.captured.records_staged,
                   f.counts.exported.lines_exported, f.counts.exported.files_written,
                   f.counts.exported.rows_deleted);
    }
    return outcome;
  }

  long DatFiles() const {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_)) {
      if (entry.path().extension() == ".dat") ++count;
    }
    return count;
  }

  // The conditions the database works under, as the open connection reports them.
  static void Describe(DatabaseConnection& database, Outcome& outcome) {
    auto value = [&database](const std::string& sql) {
      auto query = database.Prepare(sql, "conditions");
      return query->Step() ? query->ColumnText(0) : std::string("?");
    };
    const std::string text =
        "index: " +
        value("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'cdr'") +
        "\n  journal_mode: " + value("PRAGMA journal_mode") + " (rollback journal unless wal)" +
        "\n  synchronous: " + value("PRAGMA synchronous") + " (1 is NORMAL)" +
        "\n  SQLite: " + value("SELECT sqlite_version()");
    std::snprintf(outcome.text, sizeof outcome.text, "%s", text.c_str());
  }

  std::string folder_;
  std::string data_;
  std::string db_path_;
  std::string connection_string_;
};

struct Figures {
  Outcome pass, ingestion, exporting, baseline;
  double bytes = 0, largest = 0;
};

// Times the case over `rounds` rounds: the best time of each measure counts, and the highest
// peak. The halves run alone, each in a process of its own, so that each peak is the half's.
bool Measure(const Bench& bench, const Case& c, int rounds, Figures& figures) {
  auto failed = [&c](const char* what) {
    std::fprintf(stderr, "%s: the %s failed\n", c.name.c_str(), what);
    return false;
  };
  auto best = [](Outcome& kept, const Outcome& run) {
    if (kept.seconds[0] == 0 || run.seconds[0] < kept.seconds[0]) {
      const long peak = std::max(kept.peak_kib, run.peak_kib);
      kept = run;
      kept.peak_kib = peak;
    }
  };
  for (int round = 0; round < rounds; ++round) {
    const Outcome prepared = InChild([&] { return bench.Prepare(c); });
    if (!prepared.ok) return failed("preparation");
    figures.bytes = prepared.seconds[1];
    figures.largest = prepared.seconds[2];
    const Outcome pass = InChild([&] { return bench.Pass(c); });
    if (!pass.ok) return failed("pass");
    best(figures.pass, pass);
    const Outcome baseline = InChild([&] { return bench.Baseline(c); });
    if (!baseline.ok) return failed("baseline");
    best(figures.baseline, baseline);
    if (!InChild([&] { return bench.Prepare(c); }).ok) return failed("preparation");
    const Outcome ingestion = InChild([&] { return bench.Ingestion(c); });
    if (!ingestion.ok) return failed("ingestion");
    best(figures.ingestion, ingestion);
    const Outcome exporting = InChild([&] { return bench.Export(c); });
    if (!exporting.ok) return failed("export");
    best(figures.exporting, exporting);
  }
  return true;
}

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

void Print(const Case& c, const Figures& f) {
  const double total = static_cast<double>(c.Records());
  std::printf(
      "\n%s: %ld records in %d capture file%s (%.1f MiB, largest %.1f MiB), %d site%s "
      "of %d trunks\n",
      c.name.c_str(), c.Records(), c.files, c.files == 1 ? "" : "s", f.bytes / kMiB,
      f.largest / kMiB, c.sites, c.sites == 1 ? "" : "s", c.trunks_per_site);
  std::printf("  %-22s %12s %9s %10s\n", "", "records/s", "seconds", "peak MiB");
  auto line = [total](const char* what, double seconds, long peak_kib) {
    if (peak_kib > 0) {
      std::printf("  %-22s %12.0f %9.2f %10.1f\n", what, total / seconds, seconds, MiB(peak_kib));
    } else {
      std::printf("  %-22s %12.0f %9.2f %10s\n", what, total / seconds, seconds, "");
    }
  };
  line("pass", f.pass.seconds[0], f.pass.peak_kib);
  line("  ingestion alone", f.ingestion.seconds[0], f.ingestion.peak_kib);
  line("  export alone", f.exporting.seconds[0], f.exporting.peak_kib);
  line("baseline", f.baseline.seconds[0], f.baseline.peak_kib);
  line("  insert", f.baseline.seconds[1], 0);
  line("  queries and deletes", f.baseline.seconds[2], 0);
  const double ratio = f.pass.seconds[0] / f.baseline.seconds[0];
  std::printf(
      "  pass / baseline: %.2f (goal at most 1.25: %s); ingestion / insert: %.2f; "
      "export / queries and deletes: %.2f\n",
      ratio, ratio <= 1.25 ? "met" : "NOT met", f.ingestion.seconds[0] / f.baseline.seconds[1],
      f.exporting.seconds[0] / f.baseline.seconds[2]);
  const double bound = 1.1 * f.largest / kMiB + 64;
  const double peak = MiB(std::max({f.pass.peak_kib, f.ingestion.peak_kib, f.exporting.peak_kib}));
  std::printf("  peak memory %.1f MiB, bound 1.1 x %.1f + 64 = %.1f MiB: %s\n", peak,
              f.largest / kMiB, bound, peak <= bound ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  std::string only;
  std::string base = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only 250k|1M|100MiB] [folder]\n", argv[0]);
      return 2;
    } else {
      base = argument;
    }
  }
  std::string folder = base + "/tollaven-pass-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const Bench bench(folder);

  // One capture file of at least 100 MiB, of whole cycles.
  const double record_bytes =
      static_cast<double>(CaptureText(MakeRows(Case{"", 1, 10, 1, 400}, 0)).size()) / 400;
  const int big_cycles = static_cast<int>(100 * kMiB / record_bytes / kCycleRecords) + 1;
  const std::vector<Case> cases = {
      {"250k", 10, 10, 50, 5000},
      {"1M", 10, 10, 50, 20000},
      {"100MiB", 1, 10, 1, big_cycles * kCycleRecords},
  };

  const Outcome conditions = InChild([&] {
    Outcome outcome = bench.Baseline(Case{"conditions", 1, 1, 1, kCycleRecords});
    return outcome;
  });
  std::printf("conditions (best of %d round%s)\n", rounds, rounds == 1 ? "" : "s");
  std::printf("  schema: schema/tollaven.sql, table cdr without INTEGER PRIMARY KEY\n");
  std::printf("  %s\n", conditions.ok ? conditions.text : "the database did not answer");
  std::printf(
      "  connection: SyncPragma=NORMAL, Timeout=3000; database, capture and export "
      "files in one folder tree\n");
  std::printf("  folder: %s on %s\n", folder.c_str(), FileSystemType(folder).c_str());
  std::printf(
      "  records: a cycle of 40 on each trunk: 31 calls of one \"N\" record, one "
      "\"S\",\"E\", one \"S\",\"X\",\"E\", one \"S\",\"X\",\"X\",\"E\"\n");

  std::vector<Figures> figures(cases.size());
  bool ok = conditions.ok;
  std::fflush(stdout);
  for (size_t i = 0; i < cases.size() && ok; ++i) {
    if (!only.empty() && cases[i].name != only) continue;
    ok = Measure(bench, cases[i], rounds, figures[i]);
    if (ok) Print(cases[i], figures[i]);
    std::fflush(stdout);
  }
  if (ok && only.empty()) {
    // Seconds per record at 1M over those at 250k: 1.00 is linear.
    auto growth = [&](Outcome Figures::*part) {
      auto per_record = [&](size_t i) {
        return (figures[i].*part).seconds[0] / static_cast<double>(cases[i].Records());
      };
      return per_record(1) / per_record(0);
    };
    std::printf(
        "\nlinearity, cost per record of 1M over 250k: pass %.2f, ingestion %.2f, "
        "export %.2f, baseline %.2f\n",
        growth(&Figures::pass), growth(&Figures::ingestion), growth(&Figures::exporting),
        growth(&Figures::baseline));
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
