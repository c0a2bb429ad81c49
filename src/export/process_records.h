#pragma once

#include <string>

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

// The export half of a pass: reads the staged rows site by site and trunk by trunk through the
// open connection, writes each site's export file into the data folder and deletes the rows it
// finished. Traps its own errors (reported as "ProcessRecords") and always returns normally.
void ProcessRecords(DatabaseConnection& cnDatabase, const ExportSettings& settings,
                    FileSystem& file_system, const Clock& clock, GuidGenerator& guid,
                    Random& random);

}  // namespace tollaven
