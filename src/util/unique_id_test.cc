#include "util/unique_id.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/event_log-fake.h"
#include "platform/guid-fake.h"
#include "platform/random-fake.h"
#include "support/case_printing.h"
#include "util/report.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

const std::string kAlphabet = kRandomAlphabet;

// The draw in the middle of the k-th (0-based) 36th of [0, 1).
float MiddleOf(int k) { return (static_cast<float>(k) + 0.5f) / 36.0f; }

struct DrawCase {
  float r;
  const char* expected;
};
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.r << " draws " << Quoted(c.expected); }

class GetRandomCharTest : public testing::TestWithParam<DrawCase> {};

TEST_P(GetRandomCharTest, MapsTheDrawOntoTheAlphabet) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  FakeRandom random({GetParam().r});
  EXPECT_EQ(GetRandomChar(random), GetParam().expected) << GetParam().r;
  EXPECT_TRUE(log.entries.empty());
}

// The rows sit close to the borders between characters: 0.72 scales to 25.92 and takes index 25,
// the "z", while 0.73 scales to 26.28 and takes index 26, the "0".
INSTANTIATE_TEST_SUITE_P(
    Draws, GetRandomCharTest,
    testing::Values(DrawCase{0.0f, "a"}, DrawCase{std::numeric_limits<float>::denorm_min(), "a"},
                    DrawCase{0.72f, "z"}, DrawCase{0.73f, "0"}, DrawCase{0.97f, "8"},
                    DrawCase{0.99f, "9"},
                    // The largest draw below 1, and a draw that rounded up to 1.
                    DrawCase{std::nextafter(1.0f, 0.0f), "9"}, DrawCase{1.0f, "9"}));

TEST(GetRandomCharTest, EveryCharacterHasItsOwnShareOfTheDraws) {
  for (int k = 0; k < 36; ++k) {
    // A draw from the middle of a share stays clear of its borders, where float rounding could tip
    // it into the neighbour.
    FakeRandom random({MiddleOf(k)});
    EXPECT_EQ(GetRandomChar(random), std::string(1, kAlphabet[static_cast<size_t>(k)])) << k;
  }
}

TEST(GetRandomCharTest, AnInvalidDrawFailsWithAnEmptyText) {
  // The smallest negative float shows that the limit is 0 itself, with no tolerance below it.
  for (const float r : {-0.25f, -std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::quiet_NaN()}) {
    FakeEventLog log;
    ScopedEventLog installed(&log);
    FakeRandom random({r});
    EXPECT_EQ(GetRandomChar(random), "") << r;
    // ASSERT rather than EXPECT, because the lines below index entries[0].
    ASSERT_EQ(log.entries.size(), 1u) << r;
    EXPECT_EQ(log.entries[0].id, 109);
    EXPECT_TRUE(log.entries[0].text.ends_with("\r\nProcedure: GetRandomChar"));
  }
}

TEST(UniqueIdTest, JoinsSixteenDrawsInOrder) {
  std::vector<float> draws;
  for (int k = 0; k < 20; ++k) draws.push_back(MiddleOf(k));
  FakeRandom random(draws);
  EXPECT_EQ(UniqueID(random), "abcdefghijklmnop");
  // The fake starts its list again at the end: 16 of the 20 draws are used up, so q to t come
  // first and then a to l.
  EXPECT_EQ(UniqueID(random), "qrstabcdefghijkl");  // the next call draws on from there
}

TEST(UniqueIdTest, GoesOnAfterACharacterThatFailed) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  std::vector<float> draws;
  for (int k = 0; k < 16; ++k) draws.push_back(k == 3 ? -1.0f : MiddleOf(k));
  FakeRandom random(draws);
  // The failed fourth draw costs the "d" and is not drawn again, which leaves 15 characters.
  EXPECT_EQ(UniqueID(random), "abcefghijklmnop");
  // One entry only: GetRandomChar has trapped the failure, so UniqueID sees an empty text and
  // reports nothing itself.
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(log.entries[0].text.ends_with("\r\nProcedure: GetRandomChar"));
}

struct GuidCase {
  GuidBytes bytes;
  const char* expected;
};
void PrintTo(const GuidCase& c, std::ostream* os) { *os << Quoted(c.expected); }

class CreateGuidTest : public testing::TestWithParam<GuidCase> {};

TEST_P(CreateGuidTest, WritesTheBytesInStorageOrder) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  FakeGuidGenerator guids;
  guids.bytes = GetParam().bytes;
  FakeRandom random;
  EXPECT_EQ(CreateGUID(guids, random), GetParam().expected);
  std::string out = "the identifier of the hand-over before";
  CreateGUID(guids, random, out);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_EQ(guids.calls, 2);
  EXPECT_TRUE(log.entries.empty());
}

// The rising bytes would expose any reordering within a group, and show that small bytes keep
// their leading zero.
INSTANTIATE_TEST_SUITE_P(Bytes, CreateGuidTest,
                         testing::Values(GuidCase{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
                                                  "00010203-0405-0607-0809-0A0B0C0D0E0F"},
                                         GuidCase{{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88,
                                                   0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00},
                                                  "FFEEDDCC-BBAA-9988-7766-554433221100"},
                                         GuidCase{{}, "00000000-0000-0000-0000-000000000000"}));

TEST(CreateGuidTest, AFailingGeneratorWarnsOncePerCallAndFallsBackToARandomId) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  FakeGuidGenerator guids;
  // CreateGUID treats any nonzero result as failure, negative ones included.
  guids.failure = -2147467259;
  FakeRandom random({0.0f, 0.5f, 0.99f, 0.3f});
  for (int call = 1; call <= 2; ++call) {
    const std::string id = CreateGUID(guids, random);
    // Sixteen characters tell the fallback from a GUID text, which has 36.
    EXPECT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos) << id;
    // The log is shared by both calls, so its size must equal the number of calls made so far.
    ASSERT_EQ(log.entries.size(), static_cast<size_t>(call));
    EXPECT_EQ(log.entries.back(), (LoggedEvent{2, 108, "Error creating GUID."}));
  }
}

}  // namespace
}  // namespace tollaven
