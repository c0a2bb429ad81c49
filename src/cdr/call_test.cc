/*
 * Pins down how a call record stores what it is given: the date keeps its first ten characters,
 * time and duration their last eight, and the other fields stay unchanged. Parameterised cases
 * cover the cuts with texts that are shorter, exact, longer and empty. The remaining tests cover
 * the fresh state, the return to it through Clear, the joined date and time, and setters fed from
 * the record itself.
 */
#include "cdr/call.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

TEST(CallTest, AFreshRecordIsEmpty) {
  const clsCall call;
  EXPECT_EQ(call.CallType(), 0);
  EXPECT_EQ(call.Pulse(), 0);
  EXPECT_EQ(call.siteID(), 0);
  for (const std::string& text :
       {call.CallDate(), call.CallTime(), call.CallDuration(), call.Extension(), call.Accountcode(),
        call.Line(), call.Phonenumber(), call.Ringtime(), call.Prefix(), call.Extra()}) {
    EXPECT_EQ(text, "");
  }
  // Date and time are both empty, so just the joining space is left.
  EXPECT_EQ(call.CallDateTime(), " ");
}

// A record used and cleared is fresh again, and takes new values as a fresh one does.
TEST(CallTest, AClearedRecordIsFreshAgain) {
  clsCall call;
  call.SetCallDate("2013-02-14");
  call.SetCallTime("10:20:30");
  call.SetCallDuration("00:01:00");
  call.SetCallType(2);
  // Forty characters are more than common string implementations hold inside the object, so Clear
  // also meets a text with storage of its own.
  call.SetExtension(std::string(40, 'e'));
  call.SetAccountcode("4711");
  call.SetLine("000123");
  call.SetPhonenumber(std::string(30, '7'));
  call.SetPulse(12);
  call.SetRingtime("00:12");
  call.SetSiteID(7);
  call.SetPrefix("N");
  call.SetExtra("000124");
  call.Clear();
  const clsCall fresh;
  // Compared with a fresh record rather than a literal, so the two states cannot drift apart.
  EXPECT_EQ(call.CallDateTime(), fresh.CallDateTime());
  EXPECT_EQ(call.CallType(), 0);
  EXPECT_EQ(call.Pulse(), 0);
  EXPECT_EQ(call.siteID(), 0);
  for (const std::string& text :
       {call.CallDate(), call.CallTime(), call.CallDuration(), call.Extension(), call.Accountcode(),
        call.Line(), call.Phonenumber(), call.Ringtime(), call.Prefix(), call.Extra()}) {
    EXPECT_EQ(text, "");
  }
  call.SetExtension("2011");
  // Setting a value after Clear must still apply the cut: ten characters go in, the last eight
  // stay.
  call.SetCallTime("0012:34:56");
  EXPECT_EQ(call.Extension(), "2011");
  EXPECT_EQ(call.CallTime(), "12:34:56");
}

struct CutCase {
  std::string given;
  std::string kept;
};
// GoogleTest finds this by its name and uses it to print the parameter of a failing case.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << Quoted(c.given) << " keeps " << Quoted(c.kept);
}

class CallDateTest : public testing::TestWithParam<CutCase> {};

TEST_P(CallDateTest, KeepsTheFirstTenCharacters) {
  clsCall call;
  call.SetCallDate(GetParam().given);
  EXPECT_EQ(call.CallDate(), GetParam().kept);
}

// The cut goes by length alone: "2013-2-4" is not padded, and " N/A" is kept with its blank
// although it is no date.
INSTANTIATE_TEST_SUITE_P(Texts, CallDateTest,
                         testing::Values(CutCase{"2013-02-14 10:20", "2013-02-14"},
                                         CutCase{"2013-2-4", "2013-2-4"},
                                         CutCase{"2013-02-14", "2013-02-14"},
                                         CutCase{"2013-02-14X", "2013-02-14"}, CutCase{"", ""},
                                         CutCase{" N/A", " N/A"}));

class CallTimeTest : public testing::TestWithParam<CutCase> {};

// Both setters get the same text, because they share one rule.
TEST_P(CallTimeTest, TimeAndDurationKeepTheLastEightCharacters) {
  clsCall call;
  call.SetCallTime(GetParam().given);
  call.SetCallDuration(GetParam().given);
  EXPECT_EQ(call.CallTime(), GetParam().kept);
  EXPECT_EQ(call.CallDuration(), GetParam().kept);
}

// With "2013-02-14 10:20:30" the date falls away since it stands before the last eight characters;
// "9:05" is shorter than eight and stays as it is.
INSTANTIATE_TEST_SUITE_P(Texts, CallTimeTest,
                         testing::Values(CutCase{"0012:34:56", "12:34:56"}, CutCase{"9:05", "9:05"},
                                         CutCase{"", ""}, CutCase{"12:34:56", "12:34:56"},
                                         CutCase{"x12:34:56", "12:34:56"},
                                         CutCase{"2013-02-14 10:20:30", "10:20:30"}));

TEST(CallTest, CallDateTimeAlwaysHasTheSpace) {
  clsCall call;
  call.SetCallDate("2013-02-14");
  EXPECT_EQ(call.CallDateTime(), "2013-02-14 ");
  call.SetCallTime("10:20:30");
  EXPECT_EQ(call.CallDateTime(), "2013-02-14 10:20:30");

  // Without a date the space comes first, so the time still starts after a separator.
  clsCall time_only;
  time_only.SetCallTime("10:20:30");
  EXPECT_EQ(time_only.CallDateTime(), " 10:20:30");
}

// Several fields are set twice, to show that a second value replaces the first instead of being
// added to it.
TEST(CallTest, OtherSettersStoreTheirValueUnchangedAndTheLastOneWins) {
  clsCall call;
  const std::string long_text(300, 'x');
  call.SetExtension("first");
  call.SetExtension("  2001 ");
  call.SetAccountcode(long_text);
  call.SetLine("  ");
  call.SetPhonenumber("0049 30 1234567890123456789");
  call.SetRingtime("1:5");
  call.SetPrefix("N");
  call.SetExtra("\tgroup");
  call.SetCallType(2);
  call.SetPulse(-1);
  call.SetPulse(32767);
  call.SetSiteID(-32768);
  // 70000 does not fit in 16 bits; a narrower site id would come back as another number.
  call.SetSiteID(70000);
  call.SetCallDate("2013-02-14");
  // An empty text is a value too: it replaces the date set before.
  call.SetCallDate("");
  EXPECT_EQ(call.Extension(), "  2001 ");
  EXPECT_EQ(call.Accountcode(), long_text);
  EXPECT_EQ(call.Line(), "  ");
  EXPECT_EQ(call.Phonenumber(), "0049 30 1234567890123456789");
  EXPECT_EQ(call.Ringtime(), "1:5");
  EXPECT_EQ(call.Prefix(), "N");
  EXPECT_EQ(call.Extra(), "\tgroup");
  EXPECT_EQ(call.CallType(), 2);
  EXPECT_EQ(call.Pulse(), 32767);
  EXPECT_EQ(call.siteID(), 70000);
  EXPECT_EQ(call.CallDate(), "");
}

TEST(CallTest, ASetterMayTakeTheRecordsOwnValue) {
  clsCall call;
  call.SetCallTime("0012:34:56");
  call.SetCallDuration(call.CallTime());
  // The sum is the 16-character text "12:34:5612:34:56", of which the last eight characters are
  // kept.
  call.SetCallTime(call.CallTime() + call.CallTime());
  EXPECT_EQ(call.CallDuration(), "12:34:56");
  EXPECT_EQ(call.CallTime(), "12:34:56");
}

}  // namespace
}  // namespace tollaven
