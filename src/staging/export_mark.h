#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace tollaven {

class DatabaseConnection;
class Statement;

// Where the last complete export left off, in the table "export_mark" of the staging database
// (one row): every staged row up to the mark was read by an export that finished every site,
// or by one before it. A row staged later gets a rowid above every row present (SQLite's rule for a
// table without INTEGER PRIMARY KEY), and only the export deletes rows, so the rows above the mark
// are exactly those staged since.
//
// Every operation throws the database's error; the table is made when the database lacks it (a
// database made from an older schema), and then holds no mark.
class ExportMark {
 public:
  // Makes the table if it is missing. The connection must be open and outlive the object.
  explicit ExportMark(DatabaseConnection& database);
  ~ExportMark();
  ExportMark(const ExportMark&) = delete;
  ExportMark& operator=(const ExportMark&) = delete;

  // The mark; none before the first complete export (every row is then to be read).
  std::optional<int64_t> Read();
  // Replaces the mark, in a statement of its own (or the caller's transaction).
  void Write(int64_t last_rowid);
  // Brings the mark down to the highest rowid of the staging table where it is above it, inside
  // the caller's transaction that deleted rows: the next rows staged get the rowids after the
  // highest row left, which a mark above it would take for rows already read.
  void Lower();
  // The highest rowid of the staging table; 0 when it is empty.
  int64_t LastRowid();

 private:
  DatabaseConnection& database_;
  std::unique_ptr<Statement> write_;
  std::unique_ptr<Statement> lower_;
};

}  // namespace tollaven
