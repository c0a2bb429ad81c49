/*
 * Stores one hash for each kind and name in a database table, and computes such hashes from
 * content. The constructor creates the table before a statement can be prepared against it; each
 * method prepares its own on first use and keeps it for later calls.
 */
#include "export/ledger.h"

#include <cstdint>
#include <cstdio>

#include "platform/database.h"

namespace tollaven {
namespace {

// The same statement as in the schema file, for databases made before the table existed.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS ledger (kind TEXT NOT NULL, name TEXT NOT NULL, "
    "hash TEXT NOT NULL, PRIMARY KEY (kind, name))";

}  // namespace

Ledger::Ledger(DatabaseConnection& database) : database_(database) {
  database_.Execute(kCreateSql, "ledger");
}

Ledger::~Ledger() = default;

// Kind and name are the primary key, so adding the same pair again leaves one row, with the later
// hash.
void Ledger::Add(std::string_view kind, std::string_view name, std::string_view hash) {
  if (!add_) {
    add_ = database_.Prepare("INSERT OR REPLACE INTO ledger (kind,name,hash) VALUES (?1,?2,?3)",
                             "ledger");
  }
  add_->BindText(1, kind);
  add_->BindText(2, name);
  add_->BindText(3, hash);
  add_->Step();
}

std::optional<std::string> Ledger::HashOf(std::string_view kind, std::string_view name) {
  if (!find_) {
    find_ = database_.Prepare("SELECT hash FROM ledger WHERE kind = ?1 AND name = ?2", "ledger");
  }
  find_->BindText(1, kind);
  find_->BindText(2, name);
  std::optional<std::string> hash;
  // The key allows one row at most, so one Step is enough; no row gives nullopt, which differs
  // from an empty hash.
  if (find_->Step()) hash = find_->ColumnText(0);
  // Ends the read, which SQLite would otherwise keep open on the found row.
  find_->Reset();
  return hash;
}

std::vector<std::string> Ledger::Names(std::string_view kind) {
  if (!names_) {
    names_ = database_.Prepare("SELECT name FROM ledger WHERE kind = ?1 ORDER BY name", "ledger");
  }
  names_->BindText(1, kind);
  std::vector<std::string> names;
  while (names_->Step()) names.push_back(names_->ColumnText(0));
  return names;
}

void Ledger::Remove(std::string_view kind, std::string_view name) {
  if (!remove_) {
    remove_ = database_.Prepare("DELETE FROM ledger WHERE kind = ?1 AND name = ?2", "ledger");
  }
  remove_->BindText(1, kind);
  remove_->BindText(2, name);
  remove_->Step();
}

std::string ContentHash(std::string_view content) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : content) {
    // Without the cast, a negative char would be sign-extended and change the upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, padded with zeros, and the terminator.
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace tollaven
