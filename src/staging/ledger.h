#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollaven {

class DatabaseConnection;
class Statement;

// The kinds of entry in the ledger.
inline constexpr std::string_view kLedgerCapture = "capture";  // a claimed capture file
inline constexpr std::string_view kLedgerExport = "export";    // an export file to be named

// The table "ledger" of the staging database: the files whose rows a committed transaction
// already covers, so that a pass cut short is finished by the next one without staging or
// exporting a call twice. An entry is written in the same transaction as the rows it covers
// and removed once its file reached its end (disposed of, or named ".dat").
//
// Every operation throws the database's error; the table is made when the database lacks it
// (a database made from an older schema), once a ledger: a pass makes one ledger for its
// connection and hands it to each of its steps.
class Ledger {
 public:
  // Runs no statement yet. The connection must be open and outlive the ledger.
  explicit Ledger(DatabaseConnection& database);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Enters a file (replacing an entry of the same name), inside the caller's transaction.
  void Add(std::string_view kind, std::string_view name, std::string_view hash);
  // The hash entered with the file, or none when it has no entry.
  std::optional<std::string> HashOf(std::string_view kind, std::string_view name);
  // The names of the entries of one kind, in ascending order.
  std::vector<std::string> Names(std::string_view kind);
  void Remove(std::string_view kind, std::string_view name);
  // Makes the table if it is missing, unless this ledger made it already; every operation above
  // calls it first. A step calls it where it begins, so that a database without the table that
  // cannot make it fails that step before the step changes anything.
  void MakeTable();

 private:
  DatabaseConnection& database_;
  bool table_made_ = false;
  std::unique_ptr<Statement> add_;
  std::unique_ptr<Statement> find_;
  std::unique_ptr<Statement> names_;
  std::unique_ptr<Statement> remove_;
};

// The hash that a capture file's entry carries: "fnv1a4:" and 16 hexadecimal digits, the 64-bit
// FNV-1a of the 64-bit FNV-1a hashes of the content's four interleaved byte streams (bytes 0,
// 4, 8 ...; bytes 1, 5, 9 ...; and so on), each hash's bytes from the lowest.
std::string ContentHash(std::string_view content);

// What a capture file's entry carries, which with its name identifies the file: ContentHash of
// its content, a blank and the content's size in decimal.
std::string CaptureHash(std::string_view content);

// Whether an entry's hash is the hash of `content`: CaptureHash's, ContentHash's, or the 64-bit
// FNV-1a of all the bytes in 16 hexadecimal digits that the entries of earlier versions carry.
bool IsHashOf(std::string_view entry_hash, std::string_view content);

// The content's size that an entry of CaptureHash's form gives; none for the other forms.
std::optional<int64_t> EnteredSize(std::string_view entry_hash);

}  // namespace tollaven
