/*
 * Generates repeatable call records, turns them into capture text or inserts them directly, and
 * measures what a run cost. MakeRecord works from its arguments alone, so the text from
 * CaptureText and the rows bound by InsertInOneTransaction carry the same values and their timings
 * can be compared. MakeDatabase starts a run from a fresh file, and RowCount reads the result over
 * a connection of its own, so it sees committed rows only. A schema failure ends the process,
 * while an insert error goes to the caller.
 */
#include "bench_support.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/statfs.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tollaven::bench {

Row MakeRecord(int n, char letter, int trunk, Layout layout) {
  // 64 bits: the digit fields multiply the record number.
  const int64_t k = n;
  Row row;
  row.prefix = std::string(1, letter);
  char trunk_digits[16];
  std::snprintf(trunk_digits, sizeof trunk_digits, "%06d", trunk % 1000000);
  row.trunk = trunk_digits;
  char buffer[160];
  switch (layout) {
    case Layout::kExtensionToTrunk:
      // In every layout the two identifiers fill 16 columns, so the date starts at the same
      // offset, 25. At n = 999,999 the last product is 7,918,992,081, past 32 bits, and the
      // remainder prints as 918992081.
      std::snprintf(buffer, sizeof buffer,
                    "%c %03d 00 DN%04d  T%s %02d/%02d %02d:%02d 00:%02d:%02d 0%09" PRId64, letter,
                    n % 1000, 2000 + n % 7000, trunk_digits, 1 + n % 28, 1 + n % 12, n % 24, n % 60,
                    n % 60, (n * 7) % 60, (k * 7919) % 1000000000);
      break;
    case Layout::kTrunkToExtension:
      std::snprintf(buffer, sizeof buffer,
                    "%c %03d 00 T%s DN%04d  %02d/%02d %02d:%02d 00:%02d:%02d", letter, n % 1000,
                    trunk_digits, 2000 + n % 7000, 1 + n % 28, 1 + n % 12, n % 24, n % 60, n % 60,
                    (n * 7) % 60);
      break;
    case Layout::kTrunkToTrunk:
      // For n = 8, letter 'S' and trunk 108 this gives "S 008 00 A000108 T000109 09/09 08:08
      // 00:08:56 0000000000000248". The second trunk wraps from 999999 to 000000 to stay at six
      // digits.
      std::snprintf(buffer, sizeof buffer,
                    "%c %03d 00 A%s T%06d %02d/%02d %02d:%02d 00:%02d:%02d 00%014" PRId64, letter,
                    n % 1000, trunk_digits, (trunk + 1) % 1000000, 1 + n % 28, 1 + n % 12, n % 24,
                    n % 60, n % 60, (n * 7) % 60, k * 31);
      break;
  }
  row.line1 = buffer;
  std::snprintf(buffer, sizeof buffer, "00 %05d 0000 000 %016" PRId64, n % 100000, k * 13);
  row.line2 = buffer;
  std::snprintf(buffer, sizeof buffer, "&%02d:%02d", n % 60, (n * 3) % 60);
  row.line3 = buffer;
  return row;
}

std::string CaptureText(const std::vector<Row>& rows) {
  std::string text;
  // The longest record, trunk to trunk, takes 62 + 34 + 6 characters and 9 of line ends and
  // indent, 111 in all, so the text grows without reallocating.
  text.reserve(rows.size() * 112);
  for (const Row& row : rows) {
    text += row.line1;
    text += "\r\n   ";
    text += row.line2;
    text += "\r\n";
    text += row.line3;
    text += "\r\n";
  }
  return text;
}

void MakeDatabase(const std::string& path) {
  std::filesystem::remove(path);
  std::ifstream in(TOLLAVEN_SOURCE_DIR "/schema/tollaven.sql");
  std::stringstream schema;
  schema << in.rdbuf();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // An unreadable schema file leaves the text empty, which SQLite would run as a successful no-op,
  // so it is tested separately.
  if (schema.str().empty() ||
      sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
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
  // count(*) without GROUP BY yields exactly one row, so a single step is enough.
  sqlite3_step(stmt);
  const long count = static_cast<long>(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

std::string ConnectionString(const std::string& db_path) {
  return "Driver=SQLite3 ODBC Driver;Database=" + db_path +
         ";LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;";
}

void InsertInOneTransaction(DatabaseConnection& database, Statement& insert, int32_t site,
                            const std::vector<Row>& rows) {
  // One commit per file spares each row a transaction of its own. If a step throws, COMMIT is not
  // reached and the open transaction is left to the caller.
  database.Execute("BEGIN TRANSACTION", "begin");
  for (const Row& row : rows) {
    insert.BindInt(1, site);
    insert.BindText(2, row.prefix);
    insert.BindText(3, row.trunk);
    insert.BindText(4, row.line1);
    insert.BindText(5, row.line2);
    insert.BindText(6, row.line3);
    insert.Step();
  }
  database.Execute("COMMIT", "commit");
}

std::string FileSystemType(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:
      return "ext2/3/4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    case 0x2FC12FC1:
      return "zfs";
    case 0x6969:
      return "nfs";
    case 0x65735546:
      return "fuse";
    default:
      break;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(fs.f_type));
  return hex;
}

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakKiB() {
  rusage usage{};
  // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a reading includes
  // all earlier work of the process.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void CountingLog::WriteEventLog(int16_t, int32_t, const std::string& text) noexcept {
  ++entries;
  std::fprintf(stderr, "event: %s\n", text.c_str());
}

}  // namespace tollaven::bench
