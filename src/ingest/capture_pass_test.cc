#include "ingest/capture_pass.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace tollaven {
namespace {

TEST(MakeItSafeTest, RemovesLineBreaksThenTrimsBlanks) {
  const struct {
    const char* value;
    const char* safe;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  00 00012 0000 000  ", "00 00012 0000 000"},
      {"O'Brien's", "O'Brien's"},                // quotes stay single
      {"a\r\nb\rc\nd", "abcd"},                  // every CR and LF goes, also alone
      {" \r\n x \r\n", "x"},                     // blanks the removal brought to the ends go too
      {"\tx\t", "\tx\t"},                        // only the space is a blank
      {"&00:05", "&00:05"},
  };
  std::string scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(MakeItSafe(c.value), c.safe) << c.value;
    EXPECT_EQ(MakeItSafe(c.value, scratch), c.safe) << c.value;
  }
}

TEST(TrunkOfTest, TakesTheDigitsAfterTheLetterOfTheFirstLayoutThatFits) {
  const struct {
    const char* record;
    const char* trunk;
  } cases[] = {
      // Layout 1: both parties are trunks; the first one counts.
      {"N 007 00 T000201 T000202 14/02 12:00 00:05:00 0987654321", "000201"},
      {"N 007 00 A000201 T000202 14/02 12:00", "000201"},
      // Layout 2: an extension calls out over a trunk.
      {"N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n   00 00012\r\n&00:05",
       "000123"},
      {"S 006 00 DN2016  A000125 14/02 11:00 00:02:00", "000125"},
      // Layout 3: a trunk calls in to an extension.
      {"N 002 00 T000123 DN2012  14/02 09:10 00:02:00", "000123"},
      {"E 006 00 T000125 DN2018  14/02 11:05 00:01:00\r\n   00 00000", "000125"},
      // No layout: extension to extension, a lower-case letter, too short, wrong widths.
      {"L 004 00 DN2013  DN2014  14/02 10:00 00:00:45", ""},
      {"N 009 00 DN3004  t000204 14/02 14:00 00:00:30 5550000", ""},
      {"N 009 00 t000204 DN3004  14/02", ""},
      {"N 007 00 T000201 T00020", ""},
      {"N 07 00 T000201 T000202 14/02", ""},
      {"N 009 00 DN3004  T00020X 14/02", ""},
      // Layout 2 takes any seven characters before the second party.
      {"N 007 00 T00020X T000202 14/02", "000202"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(TrunkOf(c.record)), c.trunk) << c.record;
  // The layout is tested against the whole record, so exactly 24 characters pass too.
  EXPECT_EQ(TrunkOf("N 007 00 T000201 T000202"), "000201");
}

TEST(SiteIdOfTest, ConvertsThePartBeforeTheFirstUnderscoreAsANumber) {
  EXPECT_EQ(SiteIdOf("7_20131204_a.med"), 7);
  EXPECT_EQ(SiteIdOf("007_x.med"), 7);
  EXPECT_EQ(SiteIdOf("12.5_x.med"), 12);  // rounded, an exact half to the even number
  EXPECT_EQ(SiteIdOf("13.5_x.med"), 14);
  EXPECT_EQ(SiteIdOf("2147483647_x.med"), 2147483647);
  try {
    SiteIdOf("12a_1.med");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Site id of 12a_1.med \"12a\" is not a number");
  }
  EXPECT_THROW(SiteIdOf("2147483648_x.med"), Error);
}

TEST(SplitRecordTest, KeepsTheFirstThreeLines) {
  const struct {
    const char* record;
    const char* lines[3];
  } cases[] = {
      {"N 1", {"N 1", "", ""}},
      {"N 1\r\n 00", {"N 1", " 00", ""}},
      {"N 1\r\n 00\r\n&1", {"N 1", " 00", "&1"}},
      {"N 1\r\n 00\r\n&1\r\n&2", {"N 1", " 00", "&1"}},
      {"N 1\r\n\r\n&1", {"N 1", "", "&1"}},
      {"N 1\n 00\r x", {"N 1\n 00\r x", "", ""}},  // only CR LF splits
      {"", {"", "", ""}},
  };
  for (const auto& c : cases) {
    const RecordLines lines = SplitRecord(c.record);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines.line[i], c.lines[i]) << c.record << " " << i;
  }
}

}  // namespace
}  // namespace tollaven
