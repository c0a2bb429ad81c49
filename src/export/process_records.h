#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tollaven {

class Clock;
class DatabaseConnection;
class FileSystem;
class GuidGenerator;
class Random;

struct ExportSettings {
  // Where the export files are written: the data folder, ending with a separator.
  std::string data_folder;
  // "dd/mm" when the records' dates put the day first.
  std::string date_format;
};

// What the export half of a pass did, for the summary of a debug run.
struct ExportCounts {
  int64_t lines_exported = 0;
  int64_t files_written = 0;
  int64_t rows_deleted = 0;
};

// The export half of a pass: reads the staged rows site by site and trunk by trunk through the
// open connection, groups the records of each call and hands every group to the record parser,
// which writes the site's export file in the data folder. A site's file is written under its
// ".tmp" name and made durable; the site's finished rows are then deleted in one transaction
// that holds the database's write lock, the file is named ".dat" (or deleted when it stayed
// empty), and only once that name is durable is the deletion committed.
//
// Traps its own errors: one is reported as "ProcessRecords" and ends the export at once. The
// failing site's file keeps its ".tmp" name and its rows stay staged, as do those of the sites
// not reached; sites finished before keep their ".dat" files and have their rows deleted.
void ProcessRecords(DatabaseConnection& cnDatabase, const ExportSettings& settings,
                    FileSystem& file_system, const Clock& clock, GuidGenerator& guid,
                    Random& random, ExportCounts* counts = nullptr);

// The delete statements for finished rows, in the order they are sent: the first carries up
// to 999 rowids, every further one up to 1000. Empty for an empty list.
std::vector<std::string> DeleteStatements(const std::vector<int32_t>& rowids);

}  // namespace tollaven
