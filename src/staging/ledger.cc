/*
 * Keeps a table of hashes, each found by a kind and a name, and makes and compares the hashes of
 * file contents. Each table operation first makes sure the table exists, then prepares its
 * statement on first use and keeps it for later calls. CaptureHash writes a text of tag, hash and
 * size, which EnteredSize and IsHashOf read back. IsHashOf also accepts two shorter forms, so the
 * text of an entry decides how it is compared.
 */
#include "staging/ledger.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/database.h"

namespace tollaven {
namespace {

// The same statement as in the schema file, for databases made before the table existed.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS ledger (kind TEXT NOT NULL, name TEXT NOT NULL, "
    "hash TEXT NOT NULL, PRIMARY KEY (kind, name))";

}  // namespace

// Runs no SQL: the table is made by the first operation that needs it.
Ledger::Ledger(DatabaseConnection& database) : database_(database) {}

// Must come before a Prepare, as a statement cannot be prepared for a table that does not exist.
// The flag is set last, so if Execute throws, the next call tries again.
void Ledger::MakeTable() {
  if (table_made_) return;
  database_.Execute(kCreateSql, "ledger");
  table_made_ = true;
}

Ledger::~Ledger() = default;

// The kind and name are the primary key, so adding a pair again replaces its hash instead of
// failing or making a second row.
void Ledger::Add(std::string_view kind, std::string_view name, std::string_view hash) {
  MakeTable();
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
  MakeTable();
  if (!find_) {
    find_ = database_.Prepare("SELECT hash FROM ledger WHERE kind = ?1 AND name = ?2", "ledger");
  }
  find_->BindText(1, kind);
  find_->BindText(2, name);
  std::optional<std::string> hash;
  // The key allows one row at most, so a single step is enough; its text is read before Reset
  // gives the row up. No row gives none, which differs from an empty hash.
  if (find_->Step()) hash = find_->ColumnText(0);
  find_->Reset();
  return hash;
}

std::vector<std::string> Ledger::Names(std::string_view kind) {
  MakeTable();
  if (!names_) {
    names_ = database_.Prepare("SELECT name FROM ledger WHERE kind = ?1 ORDER BY name", "ledger");
  }
  names_->BindText(1, kind);
  std::vector<std::string> names;
  while (names_->Step()) names.push_back(names_->ColumnText(0));
  return names;
}

// Removing a pair that is not there deletes no row and is no error.
void Ledger::Remove(std::string_view kind, std::string_view name) {
  MakeTable();
  if (!remove_) {
    remove_ = database_.Prepare("DELETE FROM ledger WHERE kind = ?1 AND name = ?2", "ledger");
  }
  remove_->BindText(1, kind);
  remove_->BindText(2, name);
  remove_->Step();
}

namespace {

constexpr uint64_t kFnvBasis = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// Marks the four-stream form, so that IsHashOf can tell it from a bare hash of 16 hex digits.
// Changing the tag, the constants or the order of the bytes would leave stored hashes unmatched.
constexpr std::string_view kHashForm = "fnv1a4:";

uint64_t Fnv1a(uint64_t hash, unsigned char byte) { return (hash ^ byte) * kFnvPrime; }

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// One FNV-1a over all the bytes waits for each multiplication before the next byte: four
// streams side by side do not wait for each other, and hash a capture file in a fraction of the
// time (bench/routines_bench.cc measures it), where the one hash was a visible share of the
// ingestion's CPU time.
std::string ContentHash(std::string_view content) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  // Rounded down to a multiple of 4: of 10 bytes, 8 go through the loop and the last two go to
  // lanes 0 and 1.
  const size_t whole = content.size() / 4 * 4;
  uint64_t lane0 = kFnvBasis, lane1 = kFnvBasis, lane2 = kFnvBasis, lane3 = kFnvBasis;
  for (size_t i = 0; i < whole; i += 4) {
    lane0 = Fnv1a(lane0, bytes[i]);
    lane1 = Fnv1a(lane1, bytes[i + 1]);
    lane2 = Fnv1a(lane2, bytes[i + 2]);
    lane3 = Fnv1a(lane3, bytes[i + 3]);
  }
  uint64_t lanes[4] = {lane0, lane1, lane2, lane3};
  for (size_t i = whole; i < content.size(); ++i) lanes[i % 4] = Fnv1a(lanes[i % 4], bytes[i]);
  uint64_t hash = kFnvBasis;
  for (const uint64_t lane : lanes) {
    // The lanes are folded in low byte first by shifting, so the result does not depend on the
    // machine's byte order.
    for (int shift = 0; shift < 64; shift += 8) {
      hash = Fnv1a(hash, static_cast<unsigned char>(lane >> shift));
    }
  }
  return std::string(kHashForm) + Hex(hash);
}

std::string CaptureHash(std::string_view content) {
  // For example "fnv1a4:", 16 hex digits, a blank and "1024" for a content of 1024 bytes.
  return ContentHash(content) + " " + std::to_string(content.size());
}

std::optional<int64_t> EnteredSize(std::string_view entry_hash) {
  if (!entry_hash.starts_with(kHashForm)) return std::nullopt;
  const size_t blank = entry_hash.find(' ');
  if (blank == std::string_view::npos || blank + 1 == entry_hash.size()) return std::nullopt;
  int64_t size = 0;
  for (const char c : entry_hash.substr(blank + 1)) {
    // The limit is tested before the multiplication, so size * 10 + 9 still fits in 64 bits.
    if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10) return std::nullopt;
    size = size * 10 + (c - '0');
  }
  return size;
}

bool IsHashOf(std::string_view entry_hash, std::string_view content) {
  if (entry_hash.starts_with(kHashForm)) {
    const size_t blank = entry_hash.find(' ');
    // A tagged hash without a blank carries no size, so the whole text is compared.
    if (blank == std::string_view::npos) return entry_hash == ContentHash(content);
    // The size tells most other contents apart without a hash.
    const std::optional<int64_t> size = EnteredSize(entry_hash);
    return size && *size == static_cast<int64_t>(content.size()) &&
           entry_hash.substr(0, blank) == ContentHash(content);
  }
  // An entry without the tag is a hash of one stream over all the bytes, so it must be computed
  // that way to match.
  uint64_t hash = kFnvBasis;
  for (const char c : content) hash = Fnv1a(hash, static_cast<unsigned char>(c));
  return entry_hash == Hex(hash);
}

}  // namespace tollaven
