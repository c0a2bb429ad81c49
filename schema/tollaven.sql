-- The staging table of the capture pass. Every record of a capture file becomes one row; the
-- export reads the rows back per site and trunk in rowid order and deletes those it finished.
-- rowid stays SQLite's implicit row id (no column is declared INTEGER PRIMARY KEY), so a new
-- row always gets a row id above every row present.
-- The default rollback journal is kept (no WAL): the service makes each commit durable by
-- syncing the database's folder before a capture file is removed.
CREATE TABLE IF NOT EXISTS cdr (
  siteid INTEGER NOT NULL,
  prefix TEXT NOT NULL,
  trunk TEXT NOT NULL,
  line1 TEXT NOT NULL,
  line2 TEXT NOT NULL,
  line3 TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS cdr_site_trunk ON cdr (siteid, trunk);
-- The files that a committed transaction already covers: a claimed capture file whose rows are
-- staged (kind 'capture', with a hash of its content) and an export file whose rows are deleted
-- (kind 'export'). A pass cut short leaves entries, and the next one finishes their files
-- without staging or exporting a call twice. The service makes the table when it is missing.
CREATE TABLE IF NOT EXISTS ledger (
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  hash TEXT NOT NULL,
  PRIMARY KEY (kind, name)
);
-- Where the staged rows came from: the rowids of the rows each capture file's transaction
-- staged (consecutive), the file's name and when it was staged, for the events about a record
-- and for the age of a row. An entry goes once none of its rows is staged. The service makes the
-- table when it is missing.
CREATE TABLE IF NOT EXISTS staged_files (
  first_rowid INTEGER PRIMARY KEY,
  last_rowid INTEGER NOT NULL,
  name TEXT NOT NULL,
  staged_unix_ms INTEGER NOT NULL
);
-- Where the last export that finished every site left off: every staged row up to last_rowid
-- was read by it. A pass reads back only the trunks that received rows above the mark, and
-- those whose waiting rows are WaitHours old. The service makes the table when it is missing;
-- without a mark, a pass reads every row.
CREATE TABLE IF NOT EXISTS export_mark (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_rowid INTEGER NOT NULL
);
-- The staging table's rows and waiting calls, trunk by trunk (waiting: 1 when a call's "S"
-- waits at the end of the trunk for the rest of the call), and their sums, for the gauges at
-- the end of a pass: an entry is walked again when its trunk receives rows above last_rowid
-- and by the transaction that deletes rows of the trunk, so that a pass does not walk every
-- row. The service makes the tables when they are missing and fills them in its next pass.
CREATE TABLE IF NOT EXISTS staging_trunks (
  siteid INTEGER NOT NULL,
  trunk TEXT NOT NULL,
  rows INTEGER NOT NULL,
  waiting INTEGER NOT NULL,
  PRIMARY KEY (siteid, trunk)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS staging_tally (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_rowid INTEGER NOT NULL,
  rows INTEGER NOT NULL,
  groups_waiting INTEGER NOT NULL
);
