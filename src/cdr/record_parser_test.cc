/*
 * Runs staged records through WriteFromBuffer and checks what comes out: the calls taken, the rows
 * handed on for deletion, the event log and the records set aside. Where ParserHarness::HandOver
 * is enough, it numbers the rows from 1001 and passes no SetAsideSink; tests that need their own
 * generator, call sink or set-aside sink build a BufferGroup and call WriteFromBuffer themselves.
 * A harness keeps its carried account code, scratch and finished rows from one hand-over to the
 * next, so the order of hand-overs on one harness matters, and cases that must not affect each
 * other take a fresh one.
 */
#include "cdr/record_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "cdr/parser_test_support.h"
#include "platform/guid-fake.h"

namespace tollaven {
namespace {

TEST(RecordParserTest, AnAccountCodeGoesToTheNextCallOfTheTrunk) {
  ParserHarness h;
  // The line has tokens 0 to 7, the shortest "A" that sets a code: InterpretA copies T1[7], here
  // 4711, and writes no call.
  h.HandOver({{"A", "A 001 01 DN2011 T000123 14/02 10:00 4711", "", ""}});
  EXPECT_EQ(h.carried_account_code, "4711");
  // With the date at position 5 and the last token at 8, the dialled number is token 8. The "N"
  // copies the carried code and then empties it, so the second "N" finds none.
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:05 00:02:00 556", "", ""}});
  const std::vector<TakenCall>& taken = h.calls.taken;
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(Fields(taken[0].call), "1|2013-02-14 10:00:00|00:02:00|0||2011|000123|555|4711|");
  EXPECT_EQ(Fields(taken[1].call), "1|2013-02-14 10:05:00|00:02:00|0||2011|000123|556||");
  EXPECT_EQ(h.carried_account_code, "");
  // Row 1001 is the "A" record: it gave no call, but its row is finished like the others.
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1001, 1002, 1003}));
}

// The parser fills the same call records hand-over after hand-over: each call is the one its
// hand-over gives on its own, whatever the hand-overs before it filled (every kind, a stop and
// a failure among them, the fullest before the emptiest).
TEST(RecordParserTest, ACallIsTheSameWhateverTheHandOversBeforeIt) {
  const std::string line2 = "00 00012 0000 000 0000000000000013";
  const std::vector<std::vector<Rec>> hand_overs = {
      {{"N", "N 001 00 A000123 T000124 14/02 10:00 00:02:00 00012345678901234", line2, "&00:12"}},
      {{"L", "L 001 00 T000123 DN2012 14/02 10:00 00:01:00", "", ""}},
      {{"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", line2, "&00:07"},
       {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
       {"E", "E 004 00 T000123 DN2013 14/02 10:01", "", ""}},
      {{"B", "B 005 00 DN2014 DN2015 14/02 10:05", "", ""}},
      {{"S", "S 004 00 DN2011 T000123 14/02 10:00 00:02:00 0412555123", line2, ""},
       {"X", "X 004 00 DN2012 T000123 14/02 10:02", "", ""},
       {"E", "E 004 00 T000123 DN2013 14/02 10:03 00:01:00", "", ""}},
      {{"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", "", ""},
       {"X", "X 004 00 T000123", "", ""}},
      {{"N", "N 001 00 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}},
      {{"N", "N 001 00 T000123 DN2012 30/02 10:00", "", ""}},
  };
  // The prefix is put in front because Fields leaves it out. The group identifiers are not
  // compared: the generator of the shared harness counts on, while each fresh one starts again at
  // 1, so they differ by design.
  const auto fields = [](const ParserHarness& h) {
    std::vector<std::string> taken;
    for (const TakenCall& t : h.calls.taken) taken.push_back(t.call.Prefix() + Fields(t.call));
    return taken;
  };
  ParserHarness all;
  std::vector<std::string> alone;
  for (const std::vector<Rec>& hand_over : hand_overs) {
    all.HandOver(hand_over);
    ParserHarness fresh;
    fresh.HandOver(hand_over);
    for (const std::string& call : fields(fresh)) alone.push_back(call);
  }
  EXPECT_EQ(fields(all), alone);
  EXPECT_GE(alone.size(), 9u) << "every kind gave its call";
}

// The dates that suggest a DateFormat that does not fit are counted, the first with its row:
// a day or month out of range (read as the setting reads them), a date more than two days
// after the clock; a date in range and one two days ahead count for nothing.
TEST(RecordParserTest, CountsTheDatesThatSuggestAWrongDateFormat) {
  ParserHarness h;
  DateChecks checks;
  h.context.date_checks = &checks;
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  // The extra token moves the date to position 6 and the number to position 9. The clock stands at
  // 14 February 10:15, so 16 February is still within the two days.
  h.HandOver({{"N", "N 001 01 DN2011 T000123 XX 2013-02-16 10:00 00:02:00 555", "", ""}});
  EXPECT_EQ(checks.out_of_range + checks.in_the_future, 0);
  EXPECT_EQ(checks.rowid, -1);

  // Read day first, 07/19 is day 7 of month 19, which carries to 7 July 2013 and so counts both as
  // out of range and as in the future. 32/01 carries to 1 February, which is past, and counts only
  // as out of range; 17 February counts only as in the future. Three records thus give two of
  // each.
  h.HandOver({{"N", "N 001 01 DN2011 T000123 07/19 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 32/01 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 XX 2013-02-17 10:00 00:02:00 555", "", ""}});
  EXPECT_EQ(checks.out_of_range, 2);
  EXPECT_EQ(checks.in_the_future, 2) << "07/19 gives 7 July, after the clock's 14 February";
  EXPECT_EQ(checks.token, "07/19");
  EXPECT_EQ(checks.date, "2013-07-07");
  // The third hand-over has row 1003. Interpret fills in the row after the kind has run, and the
  // later dates leave the first example as it is.
  EXPECT_EQ(checks.rowid, 1003);
  EXPECT_EQ(h.calls.taken.size(), 5u) << "the calls go out all the same";
}

// A failing generator must not cost the calls their grouping. The identifier is made once, when
// the interpretation starts, so both calls share it and the log gets a single entry. The records
// are an "S" and an "E" because "N", "L" and "B" would empty the identifier.
TEST(RecordParserTest, AGeneratorFailureGivesTheRandomIdentifierToEveryCall) {
  ParserHarness h;
  FakeGuidGenerator failing;
  failing.failure = 1;
  // The harness's own context is bound to its counting generator, so a second context puts the
  // failing one in its place and shares the rest.
  ParserContext context{h.carried_account_code, h.date_format, h.clock, failing, h.random};
  BufferGroup group;
  group.Add(1, "S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", "", "");
  group.Add(2, "E", "E 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", "");
  WriteFromBuffer(7, group, h.finished_rows, h.calls, context, h.scratch);
  const std::vector<TakenCall>& taken = h.calls.taken;
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].group_id, "aaaaaaaaaaaaaaaa");  // the fake draws 0 every time
  EXPECT_EQ(taken[1].group_id, "aaaaaaaaaaaaaaaa");
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].id, 108);
  EXPECT_TRUE(group.empty());
}

TEST(RecordParserTest, AFailingRecordIsReportedAsItWasStaged) {
  ParserHarness h;
  // Read with "N/A" for the blank terminating identifier; reported with the blanks.
  h.HandOver({{"X", "X 004 00 T000123         14/02 10:00", "00012", "&00:01"}});
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(
      h.log.entries[0].text,
      "record 1001 (X) of site 7: a leg needs the record of the call it continues before it in its "
      "hand-over | X 004 00 T000123         14/02 10:00 | 00012 | &00:01"
      "\r\nProcedure: WriteFromBuffer");
  EXPECT_TRUE(h.calls.taken.empty());
}

// Collects what a hand-over sets aside: "<rowid> <reason>" each.
class CollectingSink : public SetAsideSink {
 public:
  void SetAside(const clsBuffer& record, const std::string& reason) override {
    taken.push_back(std::to_string(record.RowID()) + " " + reason);
  }
  std::vector<std::string> taken;
};

// One hand-over and the entries expected from CollectingSink, in record order; an empty list means
// that nothing may be set aside.
struct SetAsideCase {
  const char* name;
  BufferGroup group;
  std::vector<std::string> set_aside;
};

clsBuffer Record(int32_t rowid, const std::string& line1) {
  clsBuffer b;
  b.SetParameters(rowid, line1.substr(0, 1), line1, "", "");
  return b;
}

// Checks which records are set aside and the exact words of each reason, for stops and for
// failures.
TEST(RecordParserTest, AStopOrAFailureSetsAsideItsRecordAndTheRestWithTheReason) {
  const std::string after1 = "follows row 1 of its call, which ";
  // The token counts decide which check answers. The incoming "N" without its time has seven
  // tokens, so InterpretCallRecord stops it before choosing a form, and the reason speaks of every
  // call record. The "S" between trunks has eight, passes that check and stops at the nine its
  // form needs. The short "A" stops its hand-over too, but "A" records are never set aside, so its
  // list is empty.
  const SetAsideCase cases[] = {
      {"every record written", {Record(1, "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555")}, {}},
      {"too few tokens for any record",
       {Record(1, "N 001 01")},
       {"1 stopped: line 1 has fewer than 4 tokens"}},
      {"a call between trunks without its number",
       {Record(1, "S 001 01 T000124 T000123 14/02 10:00 00:02:00"),
        Record(2, "E 001 01 T000124 T000123 14/02 10:02 00:01:00")},
       {"1 stopped: line 1 has fewer than 9 tokens, which a call between trunks needs",
        "2 " + after1 +
            "stopped: line 1 has fewer than 9 tokens, which a call between trunks "
            "needs"}},
      {"an incoming call without its time",
       {Record(1, "N 001 01 T000123 DN2011 14/02 10:00")},
       {"1 stopped: line 1 has fewer than 8 tokens, which every call record needs"}},
      {"an \"L\" without its time",
       {Record(1, "L 004 00 DN2013 DN2014 14/02 10:00")},
       {"1 stopped: line 1 has fewer than 8 tokens, which an \"L\" record needs"}},
      {"a \"B\" without its time",
       {Record(1, "B 005 00 T000123 DN2015 14/02")},
       {"1 stopped: line 1 has fewer than 7 tokens, which a \"B\" record needs"}},
      {"an outgoing leg after an incoming call",
       {Record(1, "S 004 00 T000123 DN2011 14/02 10:00 00:02:00"),
        Record(2, "X 004 00 DN2012 T000123 14/02 10:02 00:01:00"),
        Record(3, "E 004 00 DN2013 T000123 14/02 10:03 00:01:00")},
       {"2 stopped: an outgoing leg (no trunk on the originating side) follows a call that is "
        "not outgoing (call type 1)",
        "3 follows row 2 of its call, which stopped: an outgoing leg (no trunk on the "
        "originating side) follows a call that is not outgoing (call type 1)"}},
      {"an incoming leg after an outgoing call",
       {Record(1, "S 004 00 DN2011 T000123 14/02 10:00 00:02:00 555"),
        Record(2, "E 004 00 T000123 DN2012 14/02 10:02 00:01:00")},
       {"2 stopped: an incoming leg (trunk on the originating side) follows a call that is not "
        "incoming (call type 0)"}},
      {"a failing leg",
       {Record(1, "S 004 00 T000123 DN2011 14/02 10:00 00:02:00"), Record(2, "X 004 00 T000123"),
        Record(3, "E 004 00 T000123 DN2013 14/02 10:03")},
       {"2 failed: token 4 missing in line 1",
        "3 follows row 2 of its call, which failed: token 4 missing in line 1"}},
      {"a leg without its call",
       {Record(1, "E 004 00 T000123 DN2013 14/02 10:03")},
       {"1 failed: a leg needs the record of the call it continues before it in its hand-over"}},
      {"an \"A\" too short to set a code", {Record(1, "A 003")}, {}},
  };
  for (const SetAsideCase& c : cases) {
    ParserHarness h;
    CollectingSink sink;
    // WriteFromBuffer empties the group it is given, so it gets a copy; the case's own group still
    // gives the expected number of rows below.
    BufferGroup group = c.group;
    WriteFromBuffer(7, group, h.finished_rows, h.calls, h.context, h.scratch, &sink);
    EXPECT_EQ(sink.taken, c.set_aside) << c.name;
    EXPECT_EQ(h.finished_rows.size(), c.group.size()) << c.name << ": every row is handed on";
    EXPECT_TRUE(group.empty()) << c.name;
  }
}

// A call the sink cannot take fails its record: the hand-over ends there, as for any failure.
TEST(RecordParserTest, ACallSinkFailureFailsTheRecordOfTheCall) {
  class FailingCalls : public CallSink {
   public:
    void Take(const clsBuffer&, clsCall&, std::string_view) override {
      // The count goes up before the throw, so the refused call is included in it.
      if (++taken == 2) throw Error("disk gone");
    }
    int taken = 0;
  } calls;
  ParserHarness h;
  CollectingSink set_aside;
  BufferGroup group = {Record(1, "S 004 00 T000123 DN2011 14/02 10:00 00:02:00"),
                       Record(2, "X 004 00 T000123 DN2012 14/02 10:01 00:03:00"),
                       Record(3, "E 004 00 T000123 DN2013 14/02 10:01 00:03:00")};
  WriteFromBuffer(7, group, h.finished_rows, calls, h.context, h.scratch, &set_aside);
  // The "E" was never interpreted: the failure at the "X" ended the hand-over before it.
  EXPECT_EQ(calls.taken, 2);
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].text,
            "record 2 (X) of site 7: disk gone | X 004 00 T000123 DN2012 14/02 10:01 00:03:00 |  | "
            "\r\nProcedure: WriteFromBuffer");
  EXPECT_EQ(set_aside.taken,
            (std::vector<std::string>{"2 failed: disk gone",
                                      "3 follows row 2 of its call, which failed: disk gone"}));
  // Row 1, whose call was taken, is finished together with the two set aside.
  EXPECT_EQ(h.finished_rows, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(group.empty());
}

// A sink that cannot take a record leaves the hand-over as it was given, so that its rows stay.
TEST(RecordParserTest, ASinkThatThrowsLeavesTheHandOverAsItWasGiven) {
  class FailingSink : public SetAsideSink {
   public:
    // SetAside runs outside the trap of WriteFromBuffer and before the rows are handed on, so this
    // error reaches the caller with nothing changed. Handing the rows on first would let them be
    // deleted without a trace.
    void SetAside(const clsBuffer&, const std::string&) override { throw Error("disk full"); }
  } sink;
  ParserHarness h;
  // Three tokens are one too few for any record, so the hand-over stops at once and has a record
  // to set aside.
  BufferGroup group = {Record(1, "N 001 01")};
  EXPECT_THROW(WriteFromBuffer(7, group, h.finished_rows, h.calls, h.context, h.scratch, &sink),
               Error);
  EXPECT_TRUE(h.finished_rows.empty());
  EXPECT_EQ(group.size(), 1u);
}

}  // namespace
}  // namespace tollaven
