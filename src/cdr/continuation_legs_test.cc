/*
 * Runs whole hand-overs of multi-part calls through the parser harness and compares what comes
 * out: the calls taken, the carried account code, the finished rows and the log. One table holds
 * hand-overs that work or stop quietly, a second holds those that fail with a report. In both, the
 * rows of the hand-over must end up finished and the group empty, whether or not each record gave
 * a call. The last tests cover the shared group identifier, the state left after a failure and a
 * very long hand-over. Row ids start at 1001 in a new harness.
 */
#include "cdr/continuation_legs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr/parser_test_support.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

// One hand-over of a multi-part call.
struct LegCase {
  const char* name;
  std::vector<Rec> records;
  // The account code the harness holds before the hand-over. Outgoing calls and calls between
  // trunks take it over; incoming ones do not show it.
  std::string carried_before;
  // The fields (see Fields) of every call taken, in order.
  std::vector<std::string> calls;
  // Empty once an "N" or "E" record that uses the code has been interpreted; unchanged if the
  // hand-over stops before that.
  std::string carried_after;
};

// Prints the case by its name, which keeps a failure message short.
void PrintTo(const LegCase& c, std::ostream* os) { *os << c.name; }

class LegTest : public testing::TestWithParam<LegCase> {};

// The midnight case shows how times chain: 23:50 plus five minutes starts the next leg at 23:55,
// its end time 00:10 makes it 15 minutes long, and the leg after it starts at 24:10 and ends at
// 00:20, so it lasts ten. With the "Z" record in between, the next leg finds a previous call
// without time, duration or number, and so starts at 00:00:00 with an empty number.
TEST_P(LegTest, ContinuesTheCall) {
  const LegCase& c = GetParam();
  ParserHarness h;
  h.carried_account_code = c.carried_before;
  h.HandOver(c.records);
  std::vector<std::string> fields;
  for (const TakenCall& taken : h.calls.taken) {
    fields.push_back(Fields(taken.call));
    // The site id is not among the compared fields, so it is checked apart from them.
    EXPECT_EQ(taken.call.siteID(), 7);
  }
  // Compares count and order as well, so a call from a record after a stop would fail here.
  EXPECT_EQ(fields, c.calls);
  EXPECT_EQ(h.carried_account_code, c.carried_after);
  // Counts records, not calls: a record that stops the hand-over, and those after it, are finished
  // too.
  EXPECT_EQ(h.finished_rows.size(), c.records.size());
  EXPECT_TRUE(h.group.empty());
  // GoogleTest evaluates the streamed message only on failure, so entries[0] is not read while the
  // log is empty.
  EXPECT_TRUE(h.log.entries.empty()) << h.log.entries[0].text;
}

// A call coming in on trunk 000123 to extension 2011 at 10:00 for two minutes, the caller's
// number in line 2.
const Rec kIncomingStart = {"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00",
                            "00012 00001 x 1 x555123456789012", "&00:05"};
const char kIncomingStartFields[] =
    "0|2013-02-14 10:00:00|00:02:00|0|00:05|2011|000123|555123456789012||";
// Extension 2011 calling out on trunk 000123 at 10:00 for two minutes, dialling 555.
const Rec kOutgoingStart = {"S", "S 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""};

// Fields: CallType | CallDateTime | CallDuration | Pulse | Ringtime | Extension | Line |
// Phonenumber | Accountcode | Extra.
INSTANTIATE_TEST_SUITE_P(
    MultiPartCalls, LegTest,
    testing::Values(
        LegCase{"IncomingLegWithDurationToken",
                {kIncomingStart, {"X", "X 004 00 T000124 DN2012 14/02 10:01 00:03:00", "", ""}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:03:00|0||2012|000124|555123456789012||"},
                ""},
        LegCase{"LegsChainTheirStartTimes",
                {kIncomingStart,
                 {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
                 {"X", "X 004 00 T000123 DN2013 14/02 10:01 00:04:00", "", ""},
                 {"E", "E 004 00 T000123 DN2014 14/02 10:01 00:01:00", "", "&00:02"}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:03:00|0||2012|000123|555123456789012||",
                 "0|2013-02-14 10:05:00|00:04:00|0||2013|000123|555123456789012||",
                 "0|2013-02-14 10:09:00|00:01:00|0|00:02|2014|000123|555123456789012||"},
                ""},
        // An "X" ending in its time takes it as end time; from then on the "E" does too.
        LegCase{"EndTimeLegsSetTheFlag",
                {kIncomingStart,
                 {"X", "X 004 00 T000123 DN2012 14/02 10:05", "", ""},
                 {"E", "E 004 00 T000123 DN2013 14/02 10:09 00:01:00", "", ""}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:03:00|0||2012|000123|555123456789012||",
                 "0|2013-02-14 10:05:00|00:04:00|0||2013|000123|555123456789012||"},
                ""},
        LegCase{"EWithDurationTokenAndNoEndTimeLeg",
                {kIncomingStart, {"E", "E 004 00 T000123 DN2013 14/02 10:30 00:01:00", "", ""}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:01:00|0||2013|000123|555123456789012||"},
                ""},
        // An "E" ending in its time takes it as end time, but leaves the flag as it was.
        LegCase{"EWithoutDurationTokenTakesItsEndTime",
                {kIncomingStart,
                 {"E", "E 004 00 T000123 DN2013 14/02 10:10", "", ""},
                 {"E", "E 004 00 T000123 DN2014 14/02 10:30 00:01:00", "", ""}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:08:00|0||2013|000123|555123456789012||",
                 "0|2013-02-14 10:10:00|00:01:00|0||2014|000123|555123456789012||"},
                ""},
        LegCase{"IncomingLegWithDateAt6AndNoTime",
                {kIncomingStart, {"X", "X 004 00 T000123 DN2012 XX 14/02", "", ""}},
                "",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:00:00|0||2012|000123|555123456789012||"},
                ""},
        LegCase{"IncomingLegAfterOutgoingStartStops",
                {kOutgoingStart,
                 {"X", "X 001 01 T000123 DN2011 14/02 10:02 00:03:00", "", ""},
                 {"E", "E 001 01 DN2011 T000123 14/02 10:05 00:03:00", "", ""}},
                "ACC",
                {"1|2013-02-14 10:00:00|00:02:00|0||2011|000123|555|ACC|"},
                "ACC"},
        LegCase{"OutgoingLegAfterIncomingStartStops",
                {kIncomingStart, {"X", "X 001 01 DN2011 T000123 14/02 10:02 00:03:00", "", ""}},
                "",
                {kIncomingStartFields},
                ""},
        // The start passes midnight without wrapping; an end time after midnight against a
        // start before it counts on into the next day.
        LegCase{"AcrossMidnight",
                {{"S", "S 001 01 DN2011 T000123 14/02 23:50 00:05:00 555", "", ""},
                 {"X", "X 001 01 DN2012 T000123 15/02 00:10", "", ""},
                 {"E", "E 001 01 DN2013 T000123 15/02 00:20 00:09:00", "", ""}},
                "",
                {"1|2013-02-14 23:50:00|00:05:00|0||2011|000123|555||",
                 "1|2013-02-15 23:55:00|00:15:00|0||2012|000123|555||",
                 "1|2013-02-15 24:10:00|00:10:00|0||2013|000123|555||"},
                ""},
        LegCase{"AccountCodeCarriedBySAndItsLegsAndEmptiedByE",
                {kOutgoingStart,
                 {"X", "X 001 01 DN2012 T000123 14/02 10:02 00:01:00", "1 00007 2 3", ""},
                 {"E", "E 001 01 DN2013 T000123 14/02 10:03 00:01:00", "", "&00:01"}},
                "ACC",
                {"1|2013-02-14 10:00:00|00:02:00|0||2011|000123|555|ACC|",
                 "1|2013-02-14 10:02:00|00:01:00|7||2012|000123|555|ACC|",
                 "1|2013-02-14 10:03:00|00:01:00|0|00:01|2013|000123|555|ACC|"},
                ""},
        LegCase{"IncomingELeavesTheAccountCode",
                {kIncomingStart, {"E", "E 004 00 T000123 DN2013 14/02 10:30 00:01:00", "", ""}},
                "ACC",
                {kIncomingStartFields,
                 "0|2013-02-14 10:02:00|00:01:00|0||2013|000123|555123456789012||"},
                "ACC"},
        LegCase{
            "LegBetweenTrunks",
            {{"S", "S 001 01 T000045 T000123 14/02 10:00 00:02:00 0049", "0 1 2 3 x123456789012345",
              ""},
             {"X", "X 001 01 T000046 T000124 14/02 10:02 00:01:00", "00012 00009 a b",
              "&00:04 p1234567890123456"},
             {"E", "E 001 01 A000047 T000125 14/02 10:03 00:01:00", "1 2 3 q0049301234567890", ""}},
            "ACC",
            {"1|2013-02-14 10:00:00|00:02:00|0||123456789012345|000123|0049|ACC|000045",
             "1|2013-02-14 10:02:00|00:01:00|9|00:04|123456789012345|000124|1234567890123456|"
             "ACC|000046",
             "1|2013-02-14 10:03:00|00:01:00|0||123456789012345|000125|0049301234567890|"
             "ACC|000047"},
            ""},
        // A record of another letter gives no call, does not stop, and is the previous record
        // of the next leg.
        LegCase{"OtherLetterBecomesThePreviousRecord",
                {kIncomingStart,
                 {"Z", "Z 1 2 3", "", ""},
                 {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""}},
                "",
                {kIncomingStartFields, "0|2013-02-14 00:00:00|00:03:00|0||2012|000123|||"},
                ""},
        LegCase{"ThreeTokensStop",
                {kIncomingStart,
                 {"X", "X 004 00", "", ""},
                 {"E", "E 004 00 T000123 DN2013 14/02 10:30 00:01:00", "", ""}},
                "",
                {kIncomingStartFields},
                ""}),
    testing_support::CaseName());

// The calls of one hand-over are tied together by their group identifier alone, so it must be the
// same for the start and its legs and must change with the next hand-over.
TEST(LegGroupIdTest, TheLegsShareTheIdentifierOfTheirHandOver) {
  ParserHarness h;
  h.HandOver({kIncomingStart,
              {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
              {"X", "X 004 00 T000123 DN2013 14/02 10:01 00:04:00", "", ""},
              {"E", "E 004 00 T000123 DN2014 14/02 10:01 00:01:00", "", ""}});
  // The same start record again: equal content must not lead to the same identifier.
  h.HandOver({kIncomingStart});
  const std::vector<TakenCall>& taken = h.calls.taken;
  // An ASSERT, because the lines below index into the calls and must not run if there are fewer.
  ASSERT_EQ(taken.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(taken[i].group_id, "01000000-0000-0000-0000-000000000000") << i;
  }
  EXPECT_EQ(taken[4].group_id, "02000000-0000-0000-0000-000000000000");
  // Row ids run on across hand-overs, so the second one has row 1005.
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1001, 1002, 1003, 1004, 1005}));
}

// A leg that fails: the record's description, no call from it or the records after it.
struct LegFailureCase {
  const char* name;
  std::vector<Rec> records;
  // Calls from the records before the failing one; these remain taken.
  size_t calls_before;
  // The log text up to the procedure line: row id, letter, site and cause, then the three lines of
  // the record as they came.
  std::string report;
};

void PrintTo(const LegFailureCase& c, std::ostream* os) { *os << c.name; }

class LegFailureTest : public testing::TestWithParam<LegFailureCase> {};

// A failure is told from a stop by its log entry: a stop leaves the log empty, a failure writes
// exactly one entry, even with more records behind it.
TEST_P(LegFailureTest, IsReportedAndEndsTheHandOver) {
  const LegFailureCase& c = GetParam();
  ParserHarness h;
  h.HandOver(c.records);
  EXPECT_EQ(h.calls.taken.size(), c.calls_before);
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].id, 109);
  // The procedure line is the same for every case, so the table leaves it out.
  EXPECT_EQ(h.log.entries[0].text, c.report + "\r\nProcedure: WriteFromBuffer");
  std::vector<int32_t> all;
  // Lists each row of the hand-over, the failing one and those after it included. A row missing
  // here would not have been finished.
  for (size_t i = 0; i < c.records.size(); ++i) all.push_back(1001 + static_cast<int32_t>(i));
  EXPECT_EQ(h.finished_rows, all);
  EXPECT_TRUE(h.group.empty());
}

// Token numbers count from 0, so in "E 004 00 T000123" the last is token 3 and token 4 is missed
// while the form is chosen. A date at token 6 needs its time at token 7. In the last case an
// incoming leg with the date at 6 and no time would last 00:00:00, but the flag set by the "X"
// makes the "E" ask for its end time first.
INSTANTIATE_TEST_SUITE_P(
    Failures, LegFailureTest,
    testing::Values(
        LegFailureCase{
            "LegFirstInItsHandOver",
            {{"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""}},
            0,
            "record 1001 (X) of site 7: a leg needs the record of the call it continues before "
            "it in its hand-over | X 004 00 T000123 DN2012 14/02 10:01 00:03:00 |  | "},
        LegFailureCase{
            "FourTokens",
            {kIncomingStart, {"E", "E 004 00 T000123", "", ""}},
            1,
            "record 1002 (E) of site 7: token 4 missing in line 1 | E 004 00 T000123 |  | "},
        // Five tokens fail even though the previous call's type would stop this form.
        LegFailureCase{
            "FiveTokens",
            {kOutgoingStart, {"X", "X 004 00 T000123 DN2011", "00012 000", "&00:05"}},
            1,
            "record 1002 (X) of site 7: token 5 missing in line 1 | X 004 00 T000123 DN2011 | "
            "00012 000 | &00:05"},
        LegFailureCase{
            "OutgoingLegWithDateAndNoTime",
            {kOutgoingStart, {"X", "X 001 01 DN2012 T000123 XX 14/02", "", ""}},
            1,
            "record 1002 (X) of site 7: token 7 missing in line 1 | X 001 01 DN2012 T000123 XX "
            "14/02 |  | "},
        LegFailureCase{
            "DateAt6Missing",
            {kOutgoingStart, {"X", "X 001 01 DN2012 T000123 XX", "", ""}},
            1,
            "record 1002 (X) of site 7: token 6 missing in line 1 | X 001 01 DN2012 T000123 XX "
            "|  | "},
        // With the flag set an "E" reads its end time, which this one lacks.
        LegFailureCase{
            "EndTimeFlagAndNoTime",
            {kIncomingStart,
             {"X", "X 004 00 T000123 DN2012 14/02 10:05", "", ""},
             {"E", "E 004 00 T000123 DN2013 XX 14/02", "", ""}},
            2,
            "record 1003 (E) of site 7: token 7 missing in line 1 | E 004 00 T000123 DN2013 XX "
            "14/02 |  | "}),
    testing_support::CaseName());

// Follows one failure through to the next hand-over, to show that nothing of the failed group is
// left over except the account code.
TEST(LegFailureOrderTest, AFailureInTheSecondOfThreeRecordsFinishesTheHandOver) {
  ParserHarness h;
  h.carried_account_code = "ACC";
  // The "E" fails in its duration rule, before the account-code rule would empty the code.
  h.HandOver({kOutgoingStart,
              {"E", "E 001 01 DN2012 T000123 14/02", "", ""},
              {"E", "E 001 01 DN2013 T000123 14/02 10:03 00:01:00", "", ""}});
  // The third record is sound and would give a call by itself; after the failure it is not
  // interpreted.
  ASSERT_EQ(h.calls.taken.size(), 1u);
  EXPECT_EQ(Fields(h.calls.taken[0].call),
            "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|555|ACC|");
  // A start record uses the code without emptying it, and the failing "E" did not get as far as
  // its account-code rule.
  EXPECT_EQ(h.carried_account_code, "ACC");
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1001, 1002, 1003}));
  EXPECT_TRUE(h.group.empty());
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(
      h.log.entries[0].text,
      "record 1002 (E) of site 7: token 6 missing in line 1 | E 001 01 DN2012 T000123 14/02 |  | "
      "\r\nProcedure: WriteFromBuffer");

  // The failed group is gone: the next hand-over of the trunk gives its own call only.
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 11:00 00:02:00 555", "", ""}});
  ASSERT_EQ(h.calls.taken.size(), 2u);
  // Still shows "ACC": the code outlived the failure and is used by this call.
  EXPECT_EQ(Fields(h.calls.taken[1].call),
            "1|2013-02-14 11:00:00|00:02:00|0||2011|000123|555|ACC|");
  // The "N" is a whole call, so the code is used up with it.
  EXPECT_EQ(h.carried_account_code, "");
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1001, 1002, 1003, 1004}));
  // Still the one entry from the first hand-over; the second added none.
  EXPECT_EQ(h.log.entries.size(), 1u);
}

// The number of records goes past the largest signed 16-bit value, so a counter or index of that
// width would overflow on the way.
TEST(LegCountTest, AHandOverOfMoreThan32767RecordsIsInterpreted) {
  ParserHarness h;
  std::vector<Rec> records = {kIncomingStart};
  // The time 10:01 in the leg plays no part: the start comes from the previous call, and the
  // length of one second from the duration token.
  const Rec leg = {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:00:01", "", ""};
  records.insert(records.end(), 40000, leg);
  h.HandOver(records);
  const std::vector<TakenCall>& taken = h.calls.taken;
  // The start record and its 40000 legs each give a call.
  ASSERT_EQ(taken.size(), 40001u);
  // The last of 40000 one-second legs starts 39999 seconds after 10:02:00.
  EXPECT_EQ(taken.back().call.CallDateTime(), "2013-02-14 21:08:39");
  EXPECT_EQ(h.finished_rows.size(), 40001u);
  // Row 1001 is the start record, so the last leg is 1001 + 40000.
  EXPECT_EQ(h.finished_rows.back(), 41001);
  EXPECT_TRUE(h.log.entries.empty());
}

}  // namespace
}  // namespace tollaven
