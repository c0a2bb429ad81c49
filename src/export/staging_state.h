#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tollaven {

class DatabaseConnection;

// What waits in the staging table for one site, as the export's grouping sees it.
struct SiteStagingState {
  int64_t site = 0;
  int64_t rows = 0;
  // Calls whose "S" record waits for the rest of the call at the end of its trunk.
  int64_t groups_waiting = 0;
  // The date and time text of the first record of the oldest of them (the lowest rowid), as
  // the record holds it, e.g. "14/02 11:00"; empty when none waits or the record has none.
  std::string oldest_waiting;
  // Rows of letters outside the seven the export knows, by letter: they stay for good.
  std::map<std::string, int64_t> staying_by_letter;
};

struct StagingState {
  std::vector<SiteStagingState> sites;  // by ascending site id
  int64_t rows() const;
  int64_t groups_waiting() const;
};

// Reads the staging table through the open connection and groups each trunk's rows in rowid
// order by the export's rules ("N", "L", "A", "B" alone, "S" opens a call, "X" continues it,
// "E" closes it; legs without an open call are the export's to discard). Reads only; throws an
// Error when the table cannot be read.
StagingState ReadStagingState(DatabaseConnection& database);

}  // namespace tollaven
