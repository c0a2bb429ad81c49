#include "export/staging_state.h"

#include <set>
#include <string_view>
#include <utility>

#include "cdr/field_rules.h"
#include "platform/database.h"
#include "staging/staging_statements.h"

namespace tollaven {
namespace {

// Every row once, in the order the export walks them, a slice at a time after the last row of
// the slice before; only the start of line 1 is needed. Each slice is a statement of its own,
// so that a pass waiting for the write lock waits for one slice at most, not for the table.
// A slice goes on within the trunk of the last row while the trunk lasts, and then from the
// next trunk on: each seeks straight to its first row through the index on (siteid, trunk),
// where a single condition (siteid, trunk, rowid) > (...) makes SQLite walk the trunk's rows
// from its start again at every slice, a cost that grows with the square of a trunk's rows.
constexpr const char* kFirstSlice =
    "SELECT siteid, trunk, prefix, rowid, line1 FROM cdr "
    "ORDER BY siteid, trunk, rowid LIMIT 2000";
constexpr const char* kTrunkSlice =
    "SELECT siteid, trunk, prefix, rowid, line1 FROM cdr "
    "WHERE siteid = ? AND trunk = ? AND rowid > ? ORDER BY siteid, trunk, rowid LIMIT 2000";
constexpr const char* kNextTrunksSlice =
    "SELECT siteid, trunk, prefix, rowid, line1 FROM cdr "
    "WHERE (siteid, trunk) > (?, ?) ORDER BY siteid, trunk, rowid LIMIT 2000";

// Whether a call is open after a row of the prefix, given whether one was open before it: "S"
// opens a call, "X" goes on with it, "E" closes it, "N", "L", "A" and "B" stand alone (and end
// the call open before them); a row of any other prefix takes no part.
bool OpenAfter(std::string_view prefix, bool open) {
  if (prefix == "S") return true;
  if (prefix == "N" || prefix == "L" || prefix == "A" || prefix == "B" || prefix == "E") {
    return false;
  }
  return open;
}

bool Known(std::string_view prefix) {
  return prefix == "N" || prefix == "L" || prefix == "A" || prefix == "B" || prefix == "S" ||
         prefix == "X" || prefix == "E";
}

// The date and time tokens of a record's line 1 ("14/02 11:00"), or empty.
std::string DateAndTime(const std::string& line1) {
  Tokens T1(1);
  T1.Cut(line1);
  if (T1.Last() < 6) return "";
  const int d = DatePosition(T1);
  if (T1.Last() < d + 1) return "";
  return std::string(T1[d]) + " " + std::string(T1[d + 1]);
}

}  // namespace

int64_t StagingState::rows() const {
  int64_t n = 0;
  for (const SiteStagingState& s : sites) n += s.rows;
  return n;
}

int64_t StagingState::groups_waiting() const {
  int64_t n = 0;
  for (const SiteStagingState& s : sites) n += s.groups_waiting;
  return n;
}

StagingState ReadStagingState(DatabaseConnection& database) {
  constexpr int64_t kSlice = 2000;
  StagingState state;
  auto first = database.Prepare(kFirstSlice, "staging state");
  auto in_trunk = database.Prepare(kTrunkSlice, "staging state");
  auto next_trunks = database.Prepare(kNextTrunksSlice, "staging state");
  Statement* query = first.get();
  int64_t in_slice = 0;
  SiteStagingState* site = nullptr;
  std::string trunk;
  int64_t rowid = 0;
  bool open = false;
  std::string open_line1;
  // The oldest waiting call of the site: the one whose "S" row has the lowest rowid.
  int64_t oldest_rowid = -1;
  int64_t open_rowid = 0;

  const auto end_trunk = [&] {
    if (site != nullptr && open) {
      ++site->groups_waiting;
      if (oldest_rowid < 0 || open_rowid < oldest_rowid) {
        oldest_rowid = open_rowid;
        site->oldest_waiting = DateAndTime(open_line1);
      }
    }
    open = false;
  };

  while (true) {
    if (!query->Step()) {
      const bool full = in_slice == kSlice;
      if (!full && query != in_trunk.get()) break;  // the table ends here
      if (full) {
        // The trunk of the last row may go on.
        in_trunk->Reset();
        in_trunk->BindInt(1, site->site);
        in_trunk->BindText(2, trunk);
        in_trunk->BindInt(3, rowid);
        query = in_trunk.get();
      } else {
        // The trunk ended with the slice: the next trunks follow.
        next_trunks->Reset();
        next_trunks->BindInt(1, site->site);
        next_trunks->BindText(2, trunk);
        query = next_trunks.get();
      }
      in_slice = 0;
      continue;
    }
    ++in_slice;
    const int64_t site_id = query->ColumnInt(0);
    const std::string_view row_trunk = query->ColumnView(1);
    const std::string_view prefix = query->ColumnView(2);
    rowid = query->ColumnInt(3);
    if (site == nullptr || site->site != site_id) {
      end_trunk();
      state.sites.emplace_back();
      site = &state.sites.back();
      site->site = site_id;
      oldest_rowid = -1;
      trunk.assign(row_trunk);
    } else if (row_trunk != trunk) {
      end_trunk();
      trunk.assign(row_trunk);
    }
    ++site->rows;
    open = OpenAfter(prefix, open);
    if (prefix == "S") {
      open_rowid = rowid;
      open_line1.assign(query->ColumnHead(4, kLineCharacters));
    } else if (!Known(prefix)) {
      ++site->staying_by_letter[std::string(prefix)];
    }
  }
  end_trunk();
  return state;
}

namespace {

// The same statements as in the schema file, for databases made before the tables existed.
constexpr const char* kCreateTrunksSql =
    "CREATE TABLE IF NOT EXISTS staging_trunks (siteid INTEGER NOT NULL, trunk TEXT NOT NULL, "
    "rows INTEGER NOT NULL, waiting INTEGER NOT NULL, PRIMARY KEY (siteid, trunk)) WITHOUT ROWID";
constexpr const char* kCreateTallySql =
    "CREATE TABLE IF NOT EXISTS staging_tally (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "last_rowid INTEGER NOT NULL, rows INTEGER NOT NULL, groups_waiting INTEGER NOT NULL)";

// The tally (last_rowid -1 when there is none) and the highest rowid of the staging table, in
// one statement, so that both come from the same state of the database. MAX(rowid) of a rowid
// table is one look at the end of its tree.
constexpr const char* kTallySql =
    "SELECT IFNULL(t.last_rowid, -1), IFNULL(t.rows, 0), IFNULL(t.groups_waiting, 0), "
    "(SELECT IFNULL(MAX(rowid), 0) FROM cdr) FROM (SELECT 1) LEFT JOIN staging_tally t ON t.id = 1";
constexpr const char* kNewTrunksSql = "SELECT siteid, trunk FROM cdr WHERE rowid > ?1";
constexpr const char* kAllRowsSql =
    "SELECT siteid, trunk, prefix FROM cdr ORDER BY siteid, trunk, rowid";
constexpr const char* kTrunkRowsSql =
    "SELECT prefix FROM cdr WHERE siteid = ?1 AND trunk = ?2 ORDER BY rowid";
constexpr const char* kStoredSql =
    "SELECT rows, waiting FROM staging_trunks WHERE siteid = ?1 AND trunk = ?2";
constexpr const char* kPutSql =
    "INSERT OR REPLACE INTO staging_trunks (siteid, trunk, rows, waiting) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kDropSql = "DELETE FROM staging_trunks WHERE siteid = ?1 AND trunk = ?2";
constexpr const char* kAddSql =
    "UPDATE staging_tally SET rows = rows + ?1, groups_waiting = groups_waiting + ?2 WHERE id = 1";
// Never above the highest row: the next row staged takes the rowid after it.
constexpr const char* kLowerSql =
    "UPDATE staging_tally SET last_rowid = (SELECT IFNULL(MAX(rowid), 0) FROM cdr) "
    "WHERE id = 1 AND last_rowid > (SELECT IFNULL(MAX(rowid), 0) FROM cdr)";
constexpr const char* kWriteTallySql =
    "INSERT OR REPLACE INTO staging_tally (id, last_rowid, rows, groups_waiting) "
    "VALUES (1, ?1, ?2, ?3)";

struct Tally {
  int64_t last_rowid = -1;  // -1: no tally
  StagingTotals totals;
  int64_t highest_rowid = 0;
};

Tally ReadTally(DatabaseConnection& database) {
  auto query = database.Prepare(kTallySql, "staging tally");
  Tally tally;
  if (!query->Step()) return tally;
  tally.last_rowid = query->ColumnInt(0);
  tally.totals.rows = query->ColumnInt(1);
  tally.totals.groups_waiting = query->ColumnInt(2);
  tally.highest_rowid = query->ColumnInt(3);
  return tally;
}

// Swallows the failure of a rollback: the connection's close rolls the transaction back.
void RollBack(DatabaseConnection& database) {
  try {
    database.Execute("ROLLBACK TRANSACTION", "staging tally");
  } catch (const std::exception&) {
    // Nothing is lost: the tally is as the last commit left it.
  }
}

}  // namespace

StagingTally::StagingTally(DatabaseConnection& database, int64_t write_back_rows)
    : database_(database), write_back_rows_(write_back_rows) {
  database_.Execute(kCreateTrunksSql, "staging tally");
  database_.Execute(kCreateTallySql, "staging tally");
}

StagingTally::~StagingTally() = default;

StagingTally::Entry StagingTally::Walk(int64_t site, std::string_view trunk) {
  if (!walk_) walk_ = database_.Prepare(kTrunkRowsSql, "staging tally");
  walk_->Reset();
  walk_->BindInt(1, site);
  walk_->BindText(2, trunk);
  Entry entry;
  bool open = false;
  while (walk_->Step()) {
    ++entry.rows;
    open = OpenAfter(walk_->ColumnView(0), open);
  }
  walk_->Reset();
  entry.waiting = open ? 1 : 0;
  return entry;
}

StagingTally::Entry StagingTally::Stored(int64_t site, std::string_view trunk) {
  if (!stored_) stored_ = database_.Prepare(kStoredSql, "staging tally");
  stored_->Reset();
  stored_->BindInt(1, site);
  stored_->BindText(2, trunk);
  Entry entry;
  if (stored_->Step()) {
    entry.rows = stored_->ColumnInt(0);
    entry.waiting = stored_->ColumnInt(1);
  }
  stored_->Reset();
  return entry;
}

StagingTally::Entry StagingTally::Replace(int64_t site, std::string_view trunk, const Entry& fresh,
                                          const Entry& stored) {
  const Entry change{fresh.rows - stored.rows, fresh.waiting - stored.waiting};
  if (change.rows == 0 && change.waiting == 0) return change;
  if (fresh.rows == 0) {
    if (!drop_) drop_ = database_.Prepare(kDropSql, "staging tally");
    drop_->BindInt(1, site);
    drop_->BindText(2, trunk);
    drop_->Step();
    drop_->Reset();
  } else {
    if (!put_) put_ = database_.Prepare(kPutSql, "staging tally");
    put_->BindInt(1, site);
    put_->BindText(2, trunk);
    put_->BindInt(3, fresh.rows);
    put_->BindInt(4, fresh.waiting);
    put_->Step();
    put_->Reset();
  }
  return change;
}

void StagingTally::TrunksChanged(int64_t site, const std::vector<std::string>& trunks) {
  if (ReadTally(database_).last_rowid < 0) return;
  Entry sum;
  for (const std::string& trunk : trunks) {
    const Entry change = Replace(site, trunk, Walk(site, trunk), Stored(site, trunk));
    sum.rows += change.rows;
    sum.waiting += change.waiting;
  }
  if (sum.rows != 0 || sum.waiting != 0) {
    if (!add_) add_ = database_.Prepare(kAddSql, "staging tally");
    add_->BindInt(1, sum.rows);
    add_->BindInt(2, sum.waiting);
    add_->Step();
    add_->Reset();
  }
  database_.Execute(kLowerSql, "staging tally");
}

StagingTotals StagingTally::Totals() {
  const Tally tally = ReadTally(database_);
  // Nothing staged since the trunks were walked: the sums are the totals.
  if (tally.last_rowid >= 0 && tally.highest_rowid <= tally.last_rowid) return tally.totals;
  // An empty table without a tally: nothing to count, and nothing worth a commit.
  if (tally.last_rowid < 0 && tally.highest_rowid == 0) return StagingTotals{};
  // The trunks that received rows are walked without writing while they are few: a commit costs
  // more than walking a few thousand rows, and a pass that leaves calls waiting would pay one
  // every time.
  if (tally.last_rowid >= 0) {
    int64_t walked = 0;
    const StagingTotals totals = Brought(false, &walked);
    if (walked <= write_back_rows_) return totals;
  }
  try {
    database_.Execute("BEGIN IMMEDIATE TRANSACTION", "staging tally");
    const StagingTotals totals = Brought(true, nullptr);
    database_.Execute("COMMIT", "staging tally");
    return totals;
  } catch (const std::exception&) {
    RollBack(database_);
  }
  // The same walk without writing; a failure here is the database's and is thrown.
  return Brought(false, nullptr);
}

StagingTotals StagingTally::Brought(bool write, int64_t* walked) {
  const Tally tally = ReadTally(database_);
  if (tally.last_rowid < 0) return Rebuilt(write);
  // The trunks that received rows since their entries were walked, each once.
  std::set<std::pair<int64_t, std::string>> changed;
  int64_t rows_read = 0;
  {
    auto query = database_.Prepare(kNewTrunksSql, "staging tally");
    query->BindInt(1, tally.last_rowid);
    while (query->Step()) {
      ++rows_read;
      changed.emplace(query->ColumnInt(0), query->ColumnView(1));
    }
  }
  StagingTotals totals = tally.totals;
  for (const auto& [site, trunk] : changed) {
    const Entry fresh = Walk(site, trunk);
    const Entry stored = Stored(site, trunk);
    rows_read += fresh.rows;
    const Entry change = write ? Replace(site, trunk, fresh, stored)
                               : Entry{fresh.rows - stored.rows, fresh.waiting - stored.waiting};
    totals.rows += change.rows;
    totals.groups_waiting += change.waiting;
  }
  if (walked != nullptr) *walked = rows_read;
  if (write) {
    auto tally_write = database_.Prepare(kWriteTallySql, "staging tally");
    tally_write->BindInt(1, tally.highest_rowid);
    tally_write->BindInt(2, totals.rows);
    tally_write->BindInt(3, totals.groups_waiting);
    tally_write->Step();
  }
  return totals;
}

StagingTotals StagingTally::Rebuilt(bool write) {
  const int64_t highest = ReadTally(database_).highest_rowid;
  if (write) database_.Execute("DELETE FROM staging_trunks", "staging tally");
  StagingTotals totals;
  int64_t site = 0;
  std::string trunk;
  Entry entry;
  const auto end_trunk = [&] {
    if (entry.rows == 0) return;
    totals.rows += entry.rows;
    totals.groups_waiting += entry.waiting;
    if (write) Replace(site, trunk, entry, Entry{});
    entry = Entry{};
  };
  bool open = false;
  auto query = database_.Prepare(kAllRowsSql, "staging tally");
  while (query->Step()) {
    const int64_t row_site = query->ColumnInt(0);
    const std::string_view row_trunk = query->ColumnView(1);
    if (entry.rows == 0 || row_site != site || row_trunk != trunk) {
      end_trunk();
      site = row_site;
      trunk.assign(row_trunk);
      open = false;
    }
    ++entry.rows;
    open = OpenAfter(query->ColumnView(2), open);
    entry.waiting = open ? 1 : 0;
  }
  end_trunk();
  query.reset();
  if (write) {
    auto tally_write = database_.Prepare(kWriteTallySql, "staging tally");
    tally_write->BindInt(1, highest);
    tally_write->BindInt(2, totals.rows);
    tally_write->BindInt(3, totals.groups_waiting);
    tally_write->Step();
  }
  return totals;
}

}  // namespace tollaven
