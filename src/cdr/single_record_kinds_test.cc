/*
 * Puts one record at a time through the parser harness and checks the call that comes out, the
 * account code carried on, the finished rows and the log. Tables of KindCase drive one test body,
 * which flattens the taken call with Fields and compares it as a single string, so a wrong value
 * in one field shows beside its neighbours. The carried code goes into the harness before the
 * hand-over and is read back after it. Separate tests below cover what a single record cannot
 * show: group identifiers over several hand-overs, a failing record and the month-first date
 * format.
 */
#include "cdr/single_record_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr/parser_test_support.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

// One record in a hand-over of its own, with the carried account code before and after.
struct KindCase {
  // Printed for the case when a check fails. Keep it unique within its table and made of letters
  // and digits, so that it can stand in a GoogleTest test name.
  const char* name;
  Rec record;
  // Set even where the kind makes no use of it, so that a case also shows the code being left
  // alone.
  std::string carried_before;
  // The call's fields (see Fields), or empty for no call.
  std::string fields;
  std::string carried_after;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// KindCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, FillsTheCallRecord) {
  const KindCase& c = GetParam();
  ParserHarness h;
  // Must come before the hand-over, which reads the code and may replace or clear it.
  h.carried_account_code = c.carried_before;
  h.HandOver({c.record});
  const std::vector<TakenCall>& taken = h.calls.taken;
  if (c.fields.empty()) {
    // The streamed text is evaluated only when the check fails, so taken[0] is not touched while
    // the list is empty. The log check at the end relies on the same rule.
    EXPECT_TRUE(taken.empty()) << Fields(taken[0].call);
  } else {
    // ASSERT rather than EXPECT: the lines after it index taken[0] and must not run without a
    // call.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(Fields(taken[0].call), c.fields);
    EXPECT_EQ(taken[0].call.siteID(), 7);
    EXPECT_EQ(taken[0].call.Prefix(), c.record.prefix);
  }
  EXPECT_EQ(h.carried_account_code, c.carried_after);
  EXPECT_EQ(h.finished_rows, std::vector<int32_t>{1001});
  // Nothing may wait for a further record, not even after an "S" that no other leg follows.
  EXPECT_TRUE(h.group.empty());
  EXPECT_TRUE(h.log.entries.empty()) << h.log.entries[0].text;
}

// Fields: CallType | CallDateTime | CallDuration | Pulse | Ringtime | Extension | Line |
// Phonenumber | Accountcode | Extra.
INSTANTIATE_TEST_SUITE_P(
    CallRecords, KindTest,
    testing::Values(
        // Form 3: no trunk identifier on the originating side.
        KindCase{"Form3DialledDigitsAtT1_8",
                 {"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555-1234", "00012 01234 x 1",
                  "&00:12"},
                 "CODE42",
                 "1|2013-02-14 10:00:00|00:02:00|1234||2011|000123|5551234|CODE42|",
                 ""},
        KindCase{"Form3OneMoreTokenTakesT1_9",
                 {"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555 99", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|99||",
                 ""},
        KindCase{"Form3TwoMoreTokensStillTakeT1_9",
                 {"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555 99 77", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|99||",
                 ""},
        KindCase{"Form3DateAt6Last8HasNoDigits",
                 {"N", "N 001 01 DN2011 T000123 XX 14/02 10:00 00:02:00", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|||",
                 ""},
        KindCase{"Form3DateAt6Last9",
                 {"N", "N 001 01 DN2011 T000123 XX 14/02 10:00 00:02:00 777", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|777||",
                 ""},
        KindCase{"Form3DateAt6Last10",
                 {"N", "N 001 01 DN2011 T000123 XX 14/02 10:00 00:02:00 777 888", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|888||",
                 ""},
        KindCase{"Form3DateAt6Last11HasNoDigits",
                 {"N", "N 001 01 DN2011 T000123 XX 14/02 10:00 00:02:00 777 888 999", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|||",
                 ""},
        KindCase{"Form3WithoutTrunkOnEitherSide",
                 {"N", "N 001 01 2011 DN2012 14/02 10:00 00:02:00 555", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|N2012|555||",
                 ""},
        KindCase{"Form3SLeavesTheCarriedCodeSet",
                 {"S", "S 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""},
                 "CODE42",
                 "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|555|CODE42|",
                 "CODE42"},
        KindCase{"Form3ShortLine1Stops",
                 {"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00", "", ""},
                 "CODE42",
                 "",
                 "CODE42"},
        // Form 1: trunk identifiers on both sides.
        KindCase{"Form1ExtensionFromLine2",
                 {"N", "N 001 01 T000045 T000123 14/02 10:00 00:02:00 0049-30",
                  "00012 00003 x 1 x123456789012345", "&00:07"},
                 "CODE42",
                 "1|2013-02-14 10:00:00|00:02:00|3||123456789012345|000123|004930|CODE42|000045",
                 ""},
        KindCase{"Form1ExtensionFromLine3Only",
                 {"S", "S 001 01 T000045 T000123 14/02 10:00 00:02:00 0049", "00012 00003",
                  "&00:07 y123456789012345"},
                 "CODE42",
                 "1|2013-02-14 10:00:00|00:02:00|0||123456789012345|000123|0049|CODE42|000045",
                 "CODE42"},
        KindCase{"Form1WithoutLongTokens",
                 {"N", "N 001 01 A000045 T000123 14/02 10:00 00:02:00 0049", "1 2 3 4", "x"},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0|||000123|0049||000045",
                 ""},
        KindCase{"Form1ShortLine1Stops",
                 {"N", "N 001 01 T000045 T000123 14/02 10:00 00:02:00", "", ""},
                 "",
                 "",
                 ""},
        // Form 2: a trunk identifier on the originating side only.
        KindCase{"Form2",
                 {"N", "N 001 01 T000123 DN2011 14/02 10:00 00:02:00",
                  "00012 00003 x 1 x123456789012345", "&00:12"},
                 "CODE42",
                 "0|2013-02-14 10:00:00|00:02:00|0|00:12|2011|000123|123456789012345||",
                 "CODE42"},
        KindCase{"Form2SearchesLine2Only",
                 {"N", "N 001 01 T000123 DN2011 14/02 10:00:30 00:02:00", "", "z123456789012345"},
                 "",
                 "0|2013-02-14 10:00:30|00:02:00|0||2011|000123|||",
                 ""},
        KindCase{"Form2DateAt6WithoutDuration",
                 {"S", "S 001 01 T000123 DN2011 XX 14/02 10:00", "", ""},
                 "",
                 "0|2013-02-14 10:00:00|00:00:00|0||2011|000123|||",
                 ""},
        KindCase{"Form2ShortLine1Stops",
                 {"N", "N 001 01 T000123 DN2011 14/02 10:00", "", ""},
                 "",
                 "",
                 ""},
        // A line 1 too short for any form stops before the form is chosen.
        KindCase{"FourTokensStop", {"N", "N 001 01 T000123", "", ""}, "", "", ""},
        KindCase{"FiveTokensStop", {"S", "S 001 01 T000123 T000456", "", ""}, "", "", ""},
        KindCase{"ThreeTokensStop", {"N", "N 001 01", "", ""}, "", "", ""},
        // 30/02 carries into March, which lies after today: the call was in the year before.
        KindCase{"FiveCharacterDateCarries",
                 {"N", "N 001 01 DN2011 T000123 30/02 10:00 00:02:00 5", "", ""},
                 "",
                 "1|2012-03-01 10:00:00|00:02:00|0||2011|000123|5||",
                 ""}),
    testing_support::CaseName());

INSTANTIATE_TEST_SUITE_P(
    OtherKinds, KindTest,
    testing::Values(
        KindCase{"L",
                 {"L", "L 001 01 DN2011 DN2012 14/02 10:00 00:01:00", "1 00004 x 1", "&00:04"},
                 "CODE42",
                 "2|2013-02-14 10:00:00|00:01:00|0|00:04|2012||2011||",
                 "CODE42"},
        KindCase{"LDateAt6WithoutDuration",
                 {"L", "L 001 01 DN2011 T000123 XX 14/02 10:00", "", ""},
                 "",
                 "2|2013-02-14 10:00:00|00:00:00|0||T000123||2011||",
                 ""},
        KindCase{
            "LShortLine1Stops", {"L", "L 001 01 DN2011 DN2012 14/02 10:00", "", ""}, "", "", ""},
        KindCase{
            "BTrunkOriginating",
            {"B", "B 001 01 T000123 DN2011 14/02 10:00", "1 2 x12345678901234567890", "&00:03"},
            "CODE42",
            "0|2013-02-14 10:00:00|00:00:00|0|00:03|2011|000123|12345678901234567890||",
            "CODE42"},
        KindCase{
            "BWithoutTrunks",
            {"B", "B 001 01 DN2011 DN2012 14/02 10:00 00:05:00", "1 2 x12345678901234567890", ""},
            "",
            "2|2013-02-14 10:00:00|00:00:00|0||2012||2011||",
            ""},
        KindCase{"BTrunkTerminatingOnly",
                 {"B", "B 001 01 DN2011 T000123 14/02 10:00:05", "1 2 x12345678901234567890", ""},
                 "",
                 "1|2013-02-14 10:00:05|00:00:00|0||2011|000123|12345678901234567890||",
                 ""},
        KindCase{"BDateAt6",
                 {"B", "B 001 01 T000123 DN2011 XX 14/02 10:00", "", ""},
                 "",
                 "0|2013-02-14 10:00:00|00:00:00|0||2011|000123|||",
                 ""},
        KindCase{"BShortLine1Stops", {"B", "B 001 01 T000123 DN2011 14/02", "", ""}, "", "", ""},
        KindCase{"AWithEightTokens",
                 {"A", "A 001 01 DN2011 T000123 14/02 10:00 CODE-99 more", "", ""},
                 "OLD",
                 "",
                 "CODE-99"},
        KindCase{"AWithSevenTokens",
                 {"A", "A 001 01 DN2011 T000123 14/02 10:00", "", ""},
                 "OLD",
                 "",
                 "OLD"},
        KindCase{"OtherLetter",
                 {"n", "n 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""},
                 "OLD",
                 "",
                 "OLD"}),
    testing_support::CaseName());

// Blank identifiers are read as "N/A".
INSTANTIATE_TEST_SUITE_P(
    BlankIdentifiers, KindTest,
    testing::Values(
        KindCase{"BlankTerminating",
                 {"N", "N 001 01 T000123         14/02 10:00 00:02:00", "", ""},
                 "",
                 "0|2013-02-14 10:00:00|00:02:00|0||N/A|000123|||",
                 ""},
        KindCase{"BlankOriginating",
                 {"N", "N 001 01         T000123 14/02 10:00 00:02:00 555", "", ""},
                 "",
                 "1|2013-02-14 10:00:00|00:02:00|0||N/A|000123|555||",
                 ""},
        // Both blank: only the first fill applies, and the date moves up to T1[4].
        KindCase{"BothBlank",
                 {"N", "N 001 01                 14/02 10:00 00:02:00 555 666", "", ""},
                 "",
                 "1|2012-12-10 00:02:00|00:00:00|0||N/A|4/02|666||",
                 ""},
        // Without a "##/##" date in columns 26 to 30 nothing is filled: the tokens move up.
        KindCase{"NoDateNoFill",
                 {"N", "N 001 01 T000123         14.02 10:00 00:02:00 9", "", ""},
                 "",
                 "0|2012-12-10 00:02:00|00:00:00|0||14.02|000123|||",
                 ""}),
    testing_support::CaseName());

// All five records go through one harness, because the identifiers and row numbers run on from one
// hand-over to the next. The two "S" come first and get 01... and 02..., so each hand-over has an
// identifier of its own. The three kinds after them must leave the text empty, not repeat the last
// one.
TEST(KindGroupIdTest, NLAndBCallsHaveNoGroupIdentifierAndSHasItsOwn) {
  ParserHarness h;
  h.HandOver({{"S", "S 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"S", "S 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"L", "L 001 01 DN2011 DN2012 14/02 10:00 00:01:00", "", ""}});
  h.HandOver({{"B", "B 001 01 T000123 DN2011 14/02 10:00", "", ""}});
  const std::vector<TakenCall>& taken = h.calls.taken;
  ASSERT_EQ(taken.size(), 5u);
  EXPECT_EQ(taken[0].group_id, "01000000-0000-0000-0000-000000000000");
  EXPECT_EQ(taken[1].group_id, "02000000-0000-0000-0000-000000000000");
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(taken[i].group_id, "") << i;
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1001, 1002, 1003, 1004, 1005}));
}

TEST(KindFailureTest, ABRecordWithoutItsTimeFails) {
  ParserHarness h;
  h.HandOver({{"B", "B 001 01 DN2011 DN2012 XXX 14/02", "", ""}});
  EXPECT_TRUE(h.calls.taken.empty());
  ASSERT_EQ(h.log.entries.size(), 1u);
  // The entry names row, kind and site and then repeats all three lines parted by " | ", so the
  // two empty lines leave only their separators.
  EXPECT_EQ(h.log.entries[0].text,
            "record 1001 (B) of site 7: token 7 missing in line 1 | B 001 01 DN2011 DN2012 XXX "
            "14/02 |  | "
            "\r\nProcedure: WriteFromBuffer");
  // A failed record is finished like the others.
  EXPECT_EQ(h.finished_rows, std::vector<int32_t>{1001});
}

// The format is set before the hand-over. "02/14" has no valid month when read day first, so the
// expected 14 February can only come from the changed format.
TEST(KindDateFormatTest, MonthFirstDates) {
  ParserHarness h;
  h.date_format = "mm/dd";
  h.HandOver({{"N", "N 001 01 DN2011 T000123 02/14 10:00 00:02:00 5", "", ""}});
  ASSERT_EQ(h.calls.taken.size(), 1u);
  EXPECT_EQ(Fields(h.calls.taken[0].call), "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|5||");
}

}  // namespace
}  // namespace tollaven
