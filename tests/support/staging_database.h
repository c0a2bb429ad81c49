#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tollaven::testing_support {

// Makes a staging database file from the schema file, with SQLite directly.
void CreateStagingDatabase(const std::string& path);

// Runs SQL text on the database file (a fresh connection each time).
void ExecuteSql(const std::string& path, const std::string& sql);

// One row of table cdr with its texts as the bytes the service stores and reads back.
struct StagedRow {
  int64_t siteid = 0;
  std::string prefix;
  std::string trunk;
  std::string line1;
  std::string line2;
  std::string line3;
  bool operator==(const StagedRow&) const = default;
};
void PrintTo(const StagedRow& row, std::ostream* os);

// Every row of table cdr in rowid order.
std::vector<StagedRow> ReadStagedRows(const std::string& path);

}  // namespace tollaven::testing_support
