#pragma once

#include <cstddef>

namespace tollaven {

// The statements on the staging table that the passes send, each written once: the ingestion
// inserts through the first, the export reads and deletes through the others, and the
// benchmarks measure the same texts.

// One record; its parameters are the site id, the prefix, the trunk and the three lines.
inline constexpr const char* kInsertSql =
    "INSERT INTO cdr (siteid,prefix,trunk,line1,line2,line3) VALUES (?1,?2,?3,?4,?5,?6)";

// The distinct site ids; column "siteid".
inline constexpr const char* kSiteQuery = "SELECT siteid FROM cdr GROUP BY siteid";

// The distinct trunks of the site bound to the parameter; column "trunk".
inline constexpr const char* kTrunkQuery = "SELECT trunk FROM cdr WHERE siteid = ? GROUP BY trunk";

// The rows of one site and trunk (the two parameters) in the order they were staged; columns
// "rowid", "prefix", "line1", "line2", "line3". The export reads each line cut to its first
// kLineCharacters characters, through Statement::ColumnHead: the same text as SUBSTR(line1, 1,
// 255) in the statement, without the copy that SUBSTR makes of every line (the export's
// read-back and write in bench/pass_floor_bench.cc measure it).
inline constexpr const char* kRowQuery =
    "SELECT rowid, prefix, line1, line2, line3 FROM cdr WHERE siteid = ? AND trunk = ? "
    "ORDER BY rowid";
inline constexpr size_t kLineCharacters = 255;

// The head of a delete of finished rows by a list: the row ids in decimal, separated by ",",
// and ")" follow (DeleteStatements).
inline constexpr const char* kDeleteHead = "DELETE FROM cdr WHERE rowid IN (";

// The head of a delete of a run of finished rows: the first row id, " AND " and the last
// follow, in decimal (DeleteStatements).
inline constexpr const char* kDeleteRangeHead = "DELETE FROM cdr WHERE rowid BETWEEN ";

// The columns of the staging table that the passes read and write: a statement that prepares
// only where the table has them all, as the settings check tries it.
inline constexpr const char* kTableProbe =
    "SELECT rowid, siteid, prefix, trunk, line1, line2, line3 FROM cdr LIMIT 0";

}  // namespace tollaven
