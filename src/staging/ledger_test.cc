/*
 * Pins the hash texts by which a ledger entry recognises a capture file's content: the exact
 * values, their change with each byte, the three forms an entry may carry, and the size that one
 * of them gives.
 */
#include "staging/ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

// 58 bytes: fourteen whole groups of four and two bytes over, so the four streams have 15, 15, 14
// and 14 bytes.
const std::string kText = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n";

// The hashes are stored in the ledger, so the values of both forms are fixed.
TEST(ContentHashTest, IsTheFourStreamHashInItsForm) {
  EXPECT_EQ(ContentHash(kText), "fnv1a4:5842019905175a63");
  EXPECT_EQ(ContentHash(""), "fnv1a4:fcff9ca2cba4059b");
}

TEST(ContentHashTest, ChangesWithAnyByteAndWithTheLength) {
  const std::string hash = ContentHash(kText);
  // Every position, so that each of the four streams and the bytes after the last whole group
  // of four count.
  for (size_t at = 0; at < kText.size(); ++at) {
    std::string changed = kText;
    // Flipping the lowest bit gives a different byte whatever stood there.
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_NE(ContentHash(changed), hash) << at;
  }
  EXPECT_NE(ContentHash(kText + '\0'), hash);
  EXPECT_NE(ContentHash(kText.substr(1)), hash);
  // Bytes swapped between two streams.
  std::string swapped = kText;
  // 'N' and ' ' differ, so the swap does change the text, while its length stays the same.
  std::swap(swapped[0], swapped[1]);
  EXPECT_NE(ContentHash(swapped), hash);
}

TEST(IsHashOfTest, TakesThisVersionsHashAndTheOneEarlierVersionsEntered) {
  // The true size is 58, so the right hash followed by 59 must still fail: once a size is given,
  // it counts too.
  const struct {
    const char* name;
    std::string entry_hash;
    bool matches;
  } cases[] = {
      {"this version's, with the size", CaptureHash(kText), true},
      {"with another size", ContentHash(kText) + " 59", false},
      {"with a size that is no number", ContentHash(kText) + " 5x", false},
      {"an earlier version's without the size", ContentHash(kText), true},
      {"an earlier version's, FNV-1a of all the bytes", "4b4334cf515c9fd8", true},
      {"of other content", ContentHash(kText + " "), false},
      {"an earlier version's of other content", "14650fb0739d0383", false},
      {"the earlier value in this version's form", "fnv1a4:4b4334cf515c9fd8", false},
      {"this version's value without its form", "5842019905175a63", false},
      {"in capitals", "4B4334CF515C9FD8", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHashOf(c.entry_hash, kText), c.matches) << c.name;
}

TEST(EnteredSizeTest, IsTheSizeAfterTheHashOfACaptureFilesEntry) {
  EXPECT_EQ(CaptureHash(kText), ContentHash(kText) + " 58");
  EXPECT_EQ(EnteredSize(CaptureHash(kText)), 58);
  EXPECT_EQ(EnteredSize(CaptureHash("")), 0);
  EXPECT_EQ(EnteredSize(ContentHash(kText)), std::nullopt);
  EXPECT_EQ(EnteredSize("4b4334cf515c9fd8"), std::nullopt);
  EXPECT_EQ(EnteredSize(ContentHash(kText) + " "), std::nullopt);
  // Twenty digits exceed the largest int64_t, 9223372036854775807, so the result is no size rather
  // than a wrapped one.
  EXPECT_EQ(EnteredSize(ContentHash(kText) + " 99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace tollaven
