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
