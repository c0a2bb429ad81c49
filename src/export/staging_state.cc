#include "export/staging_state.h"

#include <string_view>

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
    if (prefix == "N" || prefix == "L" || prefix == "A" || prefix == "B") {
      open = false;
    } else if (prefix == "S") {
      open = true;
      open_rowid = rowid;
      open_line1.assign(query->ColumnHead(4, kLineCharacters));
    } else if (prefix == "E") {
      open = false;
    } else if (prefix != "X") {
      ++site->staying_by_letter[std::string(prefix)];
    }
  }
  end_trunk();
  return state;
}

}  // namespace tollaven
