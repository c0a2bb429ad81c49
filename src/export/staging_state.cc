#include "export/staging_state.h"

#include <string_view>

#include "cdr/field_rules.h"
#include "platform/database.h"

namespace tollaven {
namespace {

// Every row once, in the order the export walks them, a slice at a time after the last row of
// the slice before; only the start of line 1 is needed. Each slice is a statement of its own,
// so that a pass waiting for the write lock waits for one slice at most, not for the table.
constexpr const char* kFirstSlice =
    "SELECT siteid, trunk, prefix, rowid, SUBSTR(line1,1,255) FROM cdr "
    "ORDER BY siteid, trunk, rowid LIMIT 2000";
constexpr const char* kNextSlice =
    "SELECT siteid, trunk, prefix, rowid, SUBSTR(line1,1,255) FROM cdr "
    "WHERE (siteid, trunk, rowid) > (?, ?, ?) ORDER BY siteid, trunk, rowid LIMIT 2000";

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
  auto next = database.Prepare(kNextSlice, "staging state");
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
      if (in_slice < kSlice) break;  // the slice was not full: the table ends here
      next->Reset();
      next->BindInt(1, site->site);
      next->BindText(2, trunk);
      next->BindInt(3, rowid);
      query = next.get();
      in_slice = 0;
      continue;
    }
    ++in_slice;
    const int64_t site_id = query->ColumnInt(0);
    std::string row_trunk = query->ColumnText(1);
    const std::string prefix = query->ColumnText(2);
    rowid = query->ColumnInt(3);
    if (site == nullptr || site->site != site_id) {
      end_trunk();
      state.sites.emplace_back();
      site = &state.sites.back();
      site->site = site_id;
      oldest_rowid = -1;
      trunk = std::move(row_trunk);
    } else if (row_trunk != trunk) {
      end_trunk();
      trunk = std::move(row_trunk);
    }
    ++site->rows;
    if (prefix == "N" || prefix == "L" || prefix == "A" || prefix == "B") {
      open = false;
    } else if (prefix == "S") {
      open = true;
      open_rowid = rowid;
      open_line1 = query->ColumnText(4);
    } else if (prefix == "E") {
      open = false;
    } else if (prefix != "X") {
      ++site->staying_by_letter[prefix];
    }
  }
  end_trunk();
  return state;
}

}  // namespace tollaven
