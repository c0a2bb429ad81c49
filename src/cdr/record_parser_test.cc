#include "cdr/record_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdr/parser_test_support.h"
#include "platform/guid-fake.h"

namespace tollaven {
namespace {

TEST(RecordParserTest, AnAccountCodeGoesToTheNextCallOfTheTrunk) {
  ParserHarness h;
  h.HandOver({{"A", "A 001 01 DN2011 T000123 14/02 10:00 4711", "", ""}});
  EXPECT_EQ(h.CarriedAccountCode, "4711");
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:05 00:02:00 556", "", ""}});
  const std::vector<std::string> lines = h.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Columns(lines[0]), "1|2013-02-14 10:00:00|00:02:00|0|00:00|2011|000123|555|4711|");
  EXPECT_EQ(Columns(lines[1]), "1|2013-02-14 10:05:00|00:02:00|0|00:00|2011|000123|556||");
  EXPECT_EQ(h.CarriedAccountCode, "");
  EXPECT_EQ(h.colDelete, (std::vector<int32_t>{1001, 1002, 1003}));
}

TEST(RecordParserTest, AGeneratorFailureGivesTheRandomIdentifierToEveryLine) {
  ParserHarness h;
  FakeGuidGenerator failing;
  failing.failure = 1;
  ParserContext context{h.CarriedAccountCode, h.strDateFormat, h.clock, failing, h.random};
  std::vector<clsBuffer> group(2);
  group[0].SetParameters(1, "S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", "", "");
  group[1].SetParameters(2, "E", "E 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", "");
  WriteFromBuffer(7, group, h.colDelete, *h.stream, context);
  const std::vector<std::string> lines = h.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(GroupId(lines[0]), "aaaaaaaaaaaaaaaa");  // the fake draws 0 every time
  EXPECT_EQ(GroupId(lines[1]), "aaaaaaaaaaaaaaaa");
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].id, 108);
  EXPECT_TRUE(group.empty());
}

TEST(RecordParserTest, AFullDiskIsReportedOnceAndTheHandOverFinishes) {
  ParserHarness h;
  h.files.write_limit = 200;  // room for one line
  h.stream = h.files.CreateTextFile("/data/full.tmp");
  h.HandOver({{"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", "", ""},
              {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
              {"E", "E 004 00 T000123 DN2013 14/02 10:01 00:03:00", "", ""}});
  h.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  EXPECT_EQ(h.files.files.at("/data/full.tmp").size(), 177u);
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].text,
            "could not write /data/full.tmp: No space left on device\r\nProcedure: WriteToFile");
  EXPECT_TRUE(h.stream->Failed());  // the export can tell that the file is incomplete
  EXPECT_EQ(h.colDelete, (std::vector<int32_t>{1001, 1002, 1003, 1004}));
}

TEST(RecordParserTest, AFailingRecordIsReportedAsItWasStaged) {
  ParserHarness h;
  // Read with "N/A" for the blank terminating identifier; reported with the blanks.
  h.HandOver({{"X", "X 004 00 T000123         14/02 10:00", "00012", "&00:01"}});
  ASSERT_EQ(h.log.entries.size(), 1u);
  EXPECT_EQ(h.log.entries[0].text,
            "record 1001 (X): a leg needs the record of the call it continues before it in its "
            "hand-over | X 004 00 T000123         14/02 10:00 | 00012 | &00:01"
            "\r\nProcedure: WriteFromBuffer");
  EXPECT_TRUE(h.Lines().empty());
}

}  // namespace
}  // namespace tollaven
