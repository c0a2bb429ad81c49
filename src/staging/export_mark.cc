#include "staging/export_mark.h"

#include "platform/database.h"

namespace tollaven {
namespace {

// The same statement as in the schema file, for databases made before the table existed.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS export_mark (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "last_rowid INTEGER NOT NULL)";

constexpr const char* kReadSql = "SELECT last_rowid FROM export_mark WHERE id = 1";

constexpr const char* kWriteSql =
    "INSERT OR REPLACE INTO export_mark (id, last_rowid) VALUES (1, ?1)";

constexpr const char* kLowerSql =
    "UPDATE export_mark SET last_rowid = (SELECT IFNULL(MAX(rowid), 0) FROM cdr) "
    "WHERE last_rowid > (SELECT IFNULL(MAX(rowid), 0) FROM cdr)";

// MAX(rowid) of a rowid table is one look at the end of its tree.
constexpr const char* kLastRowidSql = "SELECT IFNULL(MAX(rowid), 0) FROM cdr";

}  // namespace

ExportMark::ExportMark(DatabaseConnection& database) : database_(database) {
  database_.Execute(kCreateSql, "export mark");
}

ExportMark::~ExportMark() = default;

std::optional<int64_t> ExportMark::Read() {
  auto query = database_.Prepare(kReadSql, "export mark");
  if (!query->Step()) return std::nullopt;
  return query->ColumnInt(0);
}

void ExportMark::Write(int64_t last_rowid) {
  if (!write_) write_ = database_.Prepare(kWriteSql, "export mark");
  write_->BindInt(1, last_rowid);
  write_->Step();
  write_->Reset();
}

void ExportMark::Lower() {
  if (!lower_) lower_ = database_.Prepare(kLowerSql, "export mark");
  lower_->Step();
  lower_->Reset();
}

int64_t ExportMark::LastRowid() {
  auto query = database_.Prepare(kLastRowidSql, "export mark");
  return query->Step() ? query->ColumnInt(0) : 0;
}

}  // namespace tollaven
