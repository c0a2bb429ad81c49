#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tollaven {

// A failure of the database itself: a statement it refused or could not run, a connection it
// could not open, a lock it could not get in time. What the logic does with the values it read
// fails with a plain Error instead.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const std::string& description) : Error(description) {}
};

// A prepared statement on an open connection. Parameters and columns count from 1 and 0, as
// SQLite counts them. Texts are bytes, each byte one character of ISO-8859-1: they are stored
// as UTF-8 text and come back as the same bytes.
//
// Every failure throws a DatabaseError whose description is the database's message after the
// statement's kind, e.g. "insert: database is locked".
class Statement {
 public:
  virtual ~Statement() = default;

  // Binds a value to the parameter numbered `index` (from 1). The value is copied.
  virtual void BindInt(int index, int64_t value) = 0;
  virtual void BindText(int index, std::string_view value) = 0;
  // Binds a text as BindText does, but without copying it when every byte is ASCII (below
  // 128): the statement then reads the caller's bytes, which must stay alive and unchanged until
  // the parameter is bound again or the statement is gone, as every Step in between reads them.
  // A text with a byte above 127 is converted into the statement's own buffer, as BindText does.
  virtual void BindTextView(int index, std::string_view value) = 0;
  // Binds a text that the caller knows to be ASCII as BindTextView binds one, without looking
  // at its bytes again.
  virtual void BindAsciiView(int index, std::string_view ascii) { BindTextView(index, ascii); }

  // Runs the statement or moves to its next row: true while a row is there, false once the
  // statement is done. After false (or after Reset) the next Step runs it again from the start
  // with the same bindings.
  virtual bool Step() = 0;
  // Ends the current run early so that the statement can run again.
  virtual void Reset() = 0;

  // The values of the current row.
  virtual int64_t ColumnInt(int column) = 0;
  virtual std::string ColumnText(int column) = 0;
  // The same text as ColumnText without a copy of its own: the view points into the database's
  // memory when the text is ASCII, and into the statement's buffer for that column when it
  // holds a byte above 127. It is valid until the statement steps, is reset or is gone; the
  // views of different columns of one row are valid together.
  virtual std::string_view ColumnView(int column) = 0;
  // The column's first `characters` characters, as the SQL function SUBSTR(column, 1,
  // characters) gives them, as a view as ColumnView gives it: a text counts in characters of
  // its UTF-8 form and ends at a NUL, a blob counts in bytes. It saves the statement the copy
  // that SUBSTR makes of every value.
  virtual std::string_view ColumnHead(int column, size_t characters) = 0;
  // The number of the result column of that name (plain names, no table in front); throws when
  // the statement has no such column.
  virtual int ColumnIndex(std::string_view name) = 0;
};

// The staging database connection. It is open only during a pass.
class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;

  // Opens the database that the connection string names. Throws an Error that says what is
  // wrong: an entry of the connection string, a database file that is not there, or the
  // database's own message.
  virtual void Open(const std::string& connection_string) = 0;
  // Opens it as Open does, but for reading only: no statement can change the database through
  // this connection. The busy timeout is the connection string's.
  virtual void OpenReadOnly(const std::string& connection_string) = 0;
  virtual bool IsOpen() const = 0;
  // Closes the connection; an open transaction is rolled back. Statements prepared on it must be
  // gone before. Never throws: a pass closes it on its way out of an error.
  virtual void Close() = 0;
  // The path of the open database file.
  virtual std::string DatabasePath() const = 0;
  // The most bytes that one text value, and one row with all its values, may take in the open
  // database (as UTF-8): a statement that binds or writes more fails.
  virtual int64_t LongestValue() const = 0;

  // Runs SQL text that carries no values, e.g. "COMMIT" or a delete by row ids.
  virtual void Execute(const std::string& sql, std::string_view kind) = 0;
  // Prepares a statement to be run any number of times with bound values.
  virtual std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) = 0;
};

}  // namespace tollaven
