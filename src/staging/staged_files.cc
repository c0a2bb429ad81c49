/*
 * Keeps, for each staged capture file, the range of cdr rowids it filled, so that a row's origin
 * needs no column in cdr. Add takes the range from the highest rowid present, so it must run
 * before another file's rows are inserted. OriginOf and RangesStagedBy read the ranges, and
 * ForgetFinished drops those without a remaining row.
 */
#include "staging/staged_files.h"

#include "platform/database.h"

namespace tollaven {
namespace {

// The same statement as in the schema file, for databases made before the table existed.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS staged_files (first_rowid INTEGER PRIMARY KEY, "
    "last_rowid INTEGER NOT NULL, name TEXT NOT NULL, staged_unix_ms INTEGER NOT NULL)";

// MAX(rowid) of a rowid table is one look at the end of its tree.
constexpr const char* kAddSql =
    "INSERT OR REPLACE INTO staged_files (first_rowid, last_rowid, name, staged_unix_ms) "
    "SELECT MAX(rowid) - ?1 + 1, MAX(rowid), ?2, ?3 FROM cdr";

// Takes the nearest range that starts at or before the row; it may end before the row, which
// OriginOf checks.
constexpr const char* kFindSql =
    "SELECT last_rowid, name, staged_unix_ms FROM staged_files WHERE first_rowid <= ?1 "
    "ORDER BY first_rowid DESC LIMIT 1";

constexpr const char* kForgetSql =
    "DELETE FROM staged_files WHERE NOT EXISTS (SELECT 1 FROM cdr WHERE cdr.rowid BETWEEN "
    "staged_files.first_rowid AND staged_files.last_rowid)";

constexpr const char* kRangesSql =
    "SELECT first_rowid, last_rowid FROM staged_files WHERE staged_unix_ms <= ?1 "
    "ORDER BY first_rowid";

}  // namespace

StagedFiles::StagedFiles(DatabaseConnection& database) : database_(database) {
  database_.Execute(kCreateSql, "staged files");
}

StagedFiles::~StagedFiles() = default;

void StagedFiles::Add(std::string_view file, int64_t rows, int64_t staged_unix_ms) {
  // With no rows the range would run backwards: for a highest rowid of 5, from 6 to 5.
  if (rows <= 0) return;
  if (!add_) add_ = database_.Prepare(kAddSql, "staged files");
  add_->BindInt(1, rows);
  add_->BindText(2, file);
  add_->BindInt(3, staged_unix_ms);
  add_->Step();
}

std::optional<RowOrigin> StagedFiles::OriginOf(int64_t rowid) {
  if (!find_) find_ = database_.Prepare(kFindSql, "staged files");
  find_->BindInt(1, rowid);
  std::optional<RowOrigin> origin;
  // With ranges 1 to 3 and 4 to 5, row 6 finds the second, whose end 5 is below 6: no origin.
  if (find_->Step() && find_->ColumnInt(0) >= rowid) {
    origin = RowOrigin{find_->ColumnText(1), find_->ColumnInt(2)};
  }
  find_->Reset();
  return origin;
}

std::vector<std::pair<int64_t, int64_t>> StagedFiles::RangesStagedBy(int64_t upto_ms) {
  auto query = database_.Prepare(kRangesSql, "staged files");
  query->BindInt(1, upto_ms);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  while (query->Step()) ranges.emplace_back(query->ColumnInt(0), query->ColumnInt(1));
  return ranges;
}

void StagedFiles::ForgetFinished() { database_.Execute(kForgetSql, "staged files"); }

}  // namespace tollaven
