#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollaven {

class DatabaseConnection;
class Statement;

// Where a staged row came from: the capture file and when its records were staged.
struct RowOrigin {
  std::string file;            // the capture file's name, as the capture process wrote it
  int64_t staged_unix_ms = 0;  // when the transaction that staged it began its pass
};

// The table "staged_files" of the staging database: for each capture file whose rows are
// staged, the range of their rowids (the rows of one transaction are consecutive, as a new row
// gets a rowid above every row present), its name and when it was staged. The table "cdr" keeps
// its columns; the origin of a row is looked up by its rowid. An entry is written in the same
// transaction as its rows, and goes once none of its rows is staged any more.
//
// Every operation throws the database's error; the table is made when the database lacks it (a
// database made from an older schema).
class StagedFiles {
 public:
  // Makes the table if it is missing. The connection must be open and outlive the object.
  explicit StagedFiles(DatabaseConnection& database);
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Enters the last `rows` rows of "cdr" as the rows of `file`, staged at `staged_unix_ms`,
  // inside the caller's transaction, after its inserts.
  void Add(std::string_view file, int64_t rows, int64_t staged_unix_ms);
  // The origin of a staged row; none for a row staged before the table existed.
  std::optional<RowOrigin> OriginOf(int64_t rowid);
  // The rowid ranges (first, last) of the files staged at `upto_ms` or before, in the order of
  // their rows.
  std::vector<std::pair<int64_t, int64_t>> RangesStagedBy(int64_t upto_ms);
  // Removes the entries none of whose rows is staged any more.
  void ForgetFinished();

 private:
  DatabaseConnection& database_;
  std::unique_ptr<Statement> add_;
  std::unique_ptr<Statement> find_;
};

}  // namespace tollaven
