#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tollaven {

class DatabaseConnection;
class Statement;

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

// The rows of the staging table and the calls that wait in it, all sites together, as
// ReadStagingState counts them.
struct StagingTotals {
  int64_t rows = 0;
  int64_t groups_waiting = 0;
};

// The staging table's totals kept in the staging database itself, trunk by trunk, so that the
// end of a pass finds them without walking every row: the table "staging_trunks" holds the rows
// and the waiting call (0 or 1) of each trunk, the table "staging_tally" (one row) their sums
// and `last_rowid`, the highest rowid the trunks' entries were last brought up to.
//
// What it keeps says exactly what the walk of every row says, as long as these hold after every
// commit (and a crash leaves the last commit):
//  - The tally's sums are the sums of the trunks' entries.
//  - A trunk without a row above last_rowid has the entry the walk of its rows gives (none
//    when it has no rows). Rows come into a trunk only by the ingestion, and a new row takes a
//    rowid above every row present; last_rowid is never above the highest row (the deletes
//    bring it down with them, in their own transaction), so a row staged since the trunks were
//    walked is always above last_rowid, whichever transaction staged it, a re-fed file too.
//  - Rows leave the staging table only by the export's deletes (set-aside and waited-too-long
//    rows too), and the transaction that deletes rows of a trunk walks the trunk again
//    (TrunksChanged) before it commits, so a trunk whose rows were deleted has its true entry
//    even when none of its rows is left above last_rowid. The roll-forward of an export file
//    only names files and removes ledger entries, and the reject files' roll-forward the same;
//    neither changes a row.
// A trunk with rows above last_rowid may have any entry that the sums include: it is walked
// again whenever the totals are read, and counts as its walk instead of its entry (which is
// replaced by the walk when Totals writes back). Without a tally (a database older than the
// tables, or one whose tally was removed) the totals come from the walk of every row, and the
// end of the pass writes the whole tally anew. A crash between two commits leaves the last:
// the rows and the tally of every transaction go together.
//
// A VACUUM run by hand may give the rows new rowids, which neither this nor the export's mark
// survives; emptying the table "staging_tally" has the next pass write the tally anew.
//
// Every operation throws the database's error.
class StagingTally {
 public:
  // Rows read beyond which Totals writes back what it walked.
  static constexpr int64_t kWriteBackRows = 4096;

  // Makes the tables where they are missing. The connection must be open for writing and
  // outlive the object. `write_back_rows` replaces kWriteBackRows (0: write back every time).
  explicit StagingTally(DatabaseConnection& database, int64_t write_back_rows = kWriteBackRows);
  ~StagingTally();
  StagingTally(const StagingTally&) = delete;
  StagingTally& operator=(const StagingTally&) = delete;

  // Inside the caller's transaction that deleted rows of `trunks` of `site` (and of no other
  // trunk): their entries walked again and last_rowid brought down to the highest row left.
  // Does nothing when the database holds no tally.
  void TrunksChanged(int64_t site, const std::vector<std::string>& trunks);

  // The totals as ReadStagingState gives them. The trunks with rows above last_rowid (rows the
  // ingestion staged since that are still there: calls that wait) are walked; once that takes
  // more than write_back_rows rows, their entries are written back in a transaction of its own,
  // with last_rowid raised to the highest row, so that the next call walks them no more.
  // Without a tally the whole table is walked and written so. A transaction that cannot be
  // written leaves the tally as it was, and the totals are still read. Must be called outside
  // a transaction.
  StagingTotals Totals();

 private:
  struct Entry {
    int64_t rows = 0;
    int64_t waiting = 0;
  };
  Entry Walk(int64_t site, std::string_view trunk);
  Entry Stored(int64_t site, std::string_view trunk);
  // Writes the trunk's entry where it differs from the stored one; returns the difference.
  Entry Replace(int64_t site, std::string_view trunk, const Entry& fresh, const Entry& stored);
  // The tally's sums with the trunks above last_rowid walked again (and written back when
  // `write`); `walked`, unless null, gets the rows read.
  StagingTotals Brought(bool write, int64_t* walked);
  StagingTotals Rebuilt(bool write);

  DatabaseConnection& database_;
  const int64_t write_back_rows_;
  std::unique_ptr<Statement> walk_;
  std::unique_ptr<Statement> stored_;
  std::unique_ptr<Statement> put_;
  std::unique_ptr<Statement> drop_;
  std::unique_ptr<Statement> add_;
};

}  // namespace tollaven
