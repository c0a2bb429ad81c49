/*
 * Writes calls through WriteToFile into an in-memory file and compares the bytes, first for single
 * calls and then for records that the parser passes on through ExportLineSink. With a one-letter
 * prefix the columns start at 2 (group identifier), 39 (call type), 41 (date and time), 61
 * (duration), 70 (pulses), 76 (ring time), 82 (extension), 99 (line), 106 (number), 131 (account
 * code) and 143 (extra), and the line ends at 175. The substr positions below come from this.
 * Failures are checked through a fake event log, and FixedWidth is tested by itself at the end.
 */
#include "export/export_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cdr/parser_test_support.h"
#include "platform/event_log-fake.h"
#include "platform/file_system-fake.h"
#include "support/case_printing.h"
#include "util/report.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

const std::string kPath = "/data/7_20130214143856.tmp";

// An export file in memory and the event log, for one test.
class ExportLineTest : public testing::Test {
 protected:
  // Also called by hand in the prefix test, to start again with an empty file.
  void SetUp() override {
    files_.AddFolder("/data");
    stream_ = files_.CreateTextFile(kPath);
  }
  std::string Written() const { return files_.files.at(kPath); }
  // Writes the call and returns the one line written, without its CR LF.
  std::string LineOf(clsCall call, const std::string& group_id = "") {
    // The call came in by value, so a ring time reset here stays in the copy. Tests that check the
    // reset call WriteToFile themselves.
    WriteToFile(call, *stream_, group_id, buffers_);
    const std::string text = Written();
    // A text shorter than two characters is compared whole, since substr would throw on a start
    // position past the end.
    EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n");
    return text.substr(0, text.size() - 2);
  }

  FakeFileSystem files_;
  std::unique_ptr<TextStream> stream_;
  LineBuffers buffers_;
  FakeEventLog log_;
  // Declared after log_, so it is destroyed first and the log outlives its installation.
  ScopedEventLog installed_{&log_};
};

std::string Spaces(size_t n) { return std::string(n, ' '); }

TEST_F(ExportLineTest, WritesEveryColumnInItsPlace) {
  clsCall call;
  call.SetPrefix("N");
  call.SetCallType(1);
  call.SetCallDate("2013-02-14");
  call.SetCallTime("09:05:07");
  call.SetCallDuration("00:01:30");
  call.SetPulse(3);
  call.SetRingtime("00:12");
  call.SetExtension("201");
  call.SetLine("000123");
  call.SetPhonenumber("555");
  call.SetExtra("000045");
  const std::string expected = "N " + Spaces(37) + "1 " + "2013-02-14 09:05:07 " + "00:01:30 " +
                               "3" + Spaces(5) + "00:12 " + "201" + Spaces(14) + "000123 " + "555" +
                               Spaces(22) + Spaces(12) + "000045" + Spaces(26);
  EXPECT_EQ(expected.size(), 175u);
  EXPECT_EQ(LineOf(call), expected);
  EXPECT_TRUE(log_.entries.empty());
}

// Without date and time the joined text is a single space, which does not read as a date, so the
// column stays blank. The last 93 spaces are extension, line, number, account code and extra: 17 +
// 7 + 25 + 12 + 32.
TEST_F(ExportLineTest, AnEmptyRecordGetsItsDefaults) {
  clsCall call;
  call.SetPrefix("N");
  const std::string expected =
      "N " + Spaces(37) + "0 " + Spaces(20) + Spaces(9) + "0" + Spaces(5) + "00:00 " + Spaces(93);
  EXPECT_EQ(expected.size(), 175u);
  WriteToFile(call, *stream_, "", buffers_);
  EXPECT_EQ(Written(), expected + "\r\n");
  EXPECT_EQ(call.Ringtime(), "00:00");
}

struct RingCase {
  std::string given;
  std::string written;
};
void PrintTo(const RingCase& c, std::ostream* os) {
  *os << Quoted(c.given) << " is written " << Quoted(c.written);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from ExportLineTest.
class RingtimeCheckTest : public ExportLineTest, public testing::WithParamInterface<RingCase> {};

// Only the form counts, not the range: "99:59" is kept, while "00:12 " is reset because of its
// trailing space. The sixth character of the column is its fill.
TEST_P(RingtimeCheckTest, KeepsOnlyTwoDigitsColonTwoDigits) {
  clsCall call;
  call.SetPrefix("N");
  call.SetRingtime(GetParam().given);
  const std::string line = LineOf(call);
  EXPECT_EQ(line.substr(76, 6), GetParam().written + " ") << GetParam().given;
  EXPECT_EQ(line.size(), 175u);
}

INSTANTIATE_TEST_SUITE_P(Forms, RingtimeCheckTest,
                         testing::Values(RingCase{"5:03", "00:00"}, RingCase{"123:45", "00:00"},
                                         RingCase{"12-34", "00:00"}, RingCase{"", "00:00"},
                                         RingCase{"00:12 ", "00:00"}, RingCase{"0a:12", "00:00"},
                                         RingCase{"00:00", "00:00"}, RingCase{"99:59", "99:59"},
                                         RingCase{"07:30", "07:30"}));

struct DateTimeCase {
  std::string date;
  std::string time;
  std::string column;  // 20 characters
};
void PrintTo(const DateTimeCase& c, std::ostream* os) {
  *os << Quoted(c.date) << " " << Quoted(c.time) << " is written " << Quoted(c.column);
}

class DateTimeColumnTest : public ExportLineTest,
                           public testing::WithParamInterface<DateTimeCase> {};

// The cases take the three ways through the column: text already in full form is kept, text that
// reads otherwise is formatted anew ("2013-2-4 9:05" becomes "2013-02-04 09:05:00"), and text that
// does not read stays as joined. A missing date reads as day zero, 1899-12-30, and a missing time
// as midnight.
TEST_P(DateTimeColumnTest, ReadsTheJoinedDateAndTime) {
  clsCall call;
  call.SetPrefix("N");
  call.SetCallDate(GetParam().date);
  call.SetCallTime(GetParam().time);
  EXPECT_EQ(LineOf(call).substr(41, 20), GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DateTimeColumnTest,
    testing::Values(DateTimeCase{"2013-02-14", "09:05:07", "2013-02-14 09:05:07 "},
                    // An hour past 23 does not read: the joined text stays as it is.
                    DateTimeCase{"2013-02-14", "24:30:00", "2013-02-14 24:30:00 "},
                    DateTimeCase{"", "10:20:30", "1899-12-30 10:20:30 "},
                    DateTimeCase{"2013-02-14", "", "2013-02-14 00:00:00 "},
                    DateTimeCase{"", "", Spaces(20)},
                    // Short forms read and come out in full.
                    DateTimeCase{"2013-2-4", "9:05", "2013-02-04 09:05:00 "},
                    // A date left as the record gave it does not read.
                    DateTimeCase{"N/A", "10:00:00", "N/A 10:00:00" + Spaces(8)},
                    DateTimeCase{"2013-02-30", "10:00:00", "2013-02-30 10:00:00 "}));

// A value that fills its column leaves no space before the next one, so a reader has to split the
// line by position. Here the extension is cut from 20 to 17 characters, the line from 8 to 7, the
// number from 30 to 25, the account code from 17 to 12 and the extra from 40 to 32.
TEST_F(ExportLineTest, CutsAndFillsTheColumns) {
  clsCall call;
  call.SetPrefix("S");
  call.SetCallType(10);  // runs straight into the date column
  call.SetCallDate("2013-02-14");
  call.SetCallTime("09:05:07");
  call.SetCallDuration("-0:05:00");
  call.SetPulse(-5);
  call.SetExtension("12345678901234567890");
  call.SetLine("12345678");
  call.SetPhonenumber(std::string(30, '9'));
  call.SetAccountcode("ACCOUNT-CODE-LONG");
  call.SetExtra(std::string(40, 'x'));
  const std::string guid = "00010203-0405-0607-0809-0A0B0C0D0E0F";
  const std::string line = LineOf(call, guid);
  EXPECT_EQ(line, "S " + guid + " " + "10" + "2013-02-14 09:05:07 " + "-0:05:00 " + "-5    " +
                      "00:00 " + "12345678901234567" + "1234567" + std::string(25, '9') +
                      "ACCOUNT-CODE" + std::string(32, 'x'));
  EXPECT_EQ(line.size(), 175u);
}

TEST_F(ExportLineTest, ASixteenCharacterGroupIdIsFilledTo37) {
  clsCall call;
  call.SetPrefix("X");
  EXPECT_EQ(LineOf(call, "abcdefghij012345").substr(2, 37), "abcdefghij012345" + Spaces(21));
}

// Only the prefix has no fixed width. Behind it the call type starts after 1 + 37 characters and
// the extra after 142, so with "XYZ" they stand at 41 and 145.
TEST_F(ExportLineTest, ThePrefixIsWrittenUnfittedAndMovesTheColumns) {
  for (const std::string prefix : {"", "N", "XYZ"}) {
    // LineOf returns the whole file, so each prefix needs an empty one.
    SetUp();
    clsCall call;
    call.SetPrefix(prefix);
    call.SetCallType(2);
    call.SetExtra("end");
    const std::string line = LineOf(call);
    EXPECT_EQ(line.size(), prefix.size() + 174) << prefix;
    EXPECT_EQ(line.substr(0, prefix.size() + 1), prefix + " ");
    EXPECT_EQ(line.substr(prefix.size() + 38, 2), "2 ");
    EXPECT_EQ(line.substr(prefix.size() + 142, 3), "end");
  }
}

// Widths count bytes: the seven bytes leave ten spaces in the column of 17.
TEST_F(ExportLineTest, KeepsSingleBytesUnchanged) {
  clsCall call;
  call.SetPrefix("N");
  call.SetExtension("M\xfcller\xe9");  // ISO-8859-1 text, one byte each
  EXPECT_EQ(LineOf(call).substr(82, 17), "M\xfcller\xe9" + Spaces(10));
}

// One line with its CR LF is 177 bytes, so the second passes the limit of 200 and is reported. The
// third and fourth find the stream failed and return before writing, which keeps the log at one
// entry.
TEST_F(ExportLineTest, AFailedStreamIsReportedOnceAndTakesNoMoreLines) {
  files_.write_limit = 200;  // room for one line
  stream_ = files_.CreateTextFile(kPath);
  clsCall call;
  call.SetPrefix("N");
  for (int i = 0; i < 4; ++i) WriteToFile(call, *stream_, "", buffers_);
  EXPECT_EQ(Written().size(), 177u);
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].id, 109);
  EXPECT_EQ(log_.entries[0].text,
            "could not write " + kPath + ": No space left on device\r\nProcedure: WriteToFile");
  EXPECT_TRUE(stream_->Failed());
}

// The expected text comes from the same calls, each with a new file and new buffers. A long line
// goes before each shorter one, so anything left in the shared buffers would show.
TEST_F(ExportLineTest, BuffersUsedLineAfterLineCarryNothingOver) {
  clsCall wide;
  wide.SetPrefix("XYZ");
  wide.SetCallDate("2013-02-14");
  wide.SetCallTime("09:05:07");
  wide.SetExtra(std::string(40, 'x'));
  clsCall unreadable;
  unreadable.SetPrefix("N");
  unreadable.SetCallDate("N/A");
  clsCall empty;
  empty.SetPrefix("N");
  const std::vector<clsCall> calls = {wide, unreadable, wide, empty};
  std::string expected;
  // Copied, because WriteToFile sets the ring time in the record and the second pass must start
  // from the same calls.
  for (clsCall call : calls) {
    FakeFileSystem files;
    files.AddFolder("/data");
    const std::unique_ptr<TextStream> alone = files.CreateTextFile(kPath);
    LineBuffers fresh;
    WriteToFile(call, *alone, "abc", fresh);
    expected += files.files.at(kPath);
  }
  for (clsCall call : calls) WriteToFile(call, *stream_, "abc", buffers_);
  EXPECT_EQ(Written(), expected);
  EXPECT_TRUE(log_.entries.empty());
}

// A stream that throws on every write, as a stream without the failed state would.
class ThrowingStream : public TextStream {
 public:
  void WriteLine(const std::string&) override { throw Error("disk gone"); }
  // Stays false so that WriteToFile gets past its check and reaches the throwing WriteLine.
  bool Failed() const override { return false; }
  std::string FailureDescription() const override { return ""; }
  void Close() override {}
};

// The ring time is reset before anything is written, and the trapped failure does not undo it.
TEST_F(ExportLineTest, AFailedWriteKeepsTheRingtimeReset) {
  ThrowingStream stream;
  clsCall call;
  call.SetRingtime("1:2");
  WriteToFile(call, stream, "", buffers_);
  EXPECT_EQ(call.Ringtime(), "00:00");
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].text, "disk gone\r\nProcedure: WriteToFile");
}

// The parser's calls through the export's sink: one whole line each, in record order.
class ExportLineSinkTest : public testing::Test {
 protected:
  void SetUp() override { files_.AddFolder("/data"); }
  // Hand-overs go to the sink from here on, into a new export file.
  TextStream& StartExportFile() {
    stream_ = files_.CreateTextFile(kPath);
    // The sink keeps a reference to its stream, so a new stream needs a new sink, and the harness
    // must then be pointed at it.
    sink_ = std::make_unique<ExportLineSink>(*stream_, buffers_);
    h_.sink = sink_.get();
    return *stream_;
  }

  FakeFileSystem files_;
  std::unique_ptr<TextStream> stream_;
  LineBuffers buffers_;
  std::unique_ptr<ExportLineSink> sink_;
  // Last, so that it is destroyed before the sink it points to. Reports in these tests are read
  // from its own log.
  ParserHarness h_;
};

// The five records give four lines, as the "Z" writes none. The "X" starts at 10:02:00, which is
// the 10:00 of the "S" plus its 00:02:00 and not its own 10:01, and it repeats the number of the
// "S". The "N" comes in a hand-over of its own and has a blank group identifier.
TEST_F(ExportLineSinkTest, EveryCallIsOneLineWithTheGroupIdentifierOfItsHandOver) {
  StartExportFile();
  h_.HandOver({{"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00",
                "00012 00001 x 1 x555123456789012", "&00:05"},
               {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
               {"Z", "Z 1 2 3", "", ""},
               {"E", "E 004 00 T000123 DN2013 14/02 10:01 00:01:00", "", ""}});
  h_.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 23:59 00:02:00 555", "", ""}});
  const std::string group = "01000000-0000-0000-0000-000000000000 ";
  const std::string number = "555123456789012" + Spaces(10);
  const std::string expected = "S " + group + "0 2013-02-14 10:00:00 00:02:00 0     00:05 2011" +
                               Spaces(13) + "000123 " + number + Spaces(44) + "\r\n" + "X " +
                               group + "0 2013-02-14 10:02:00 00:03:00 0     00:00 2012" +
                               Spaces(13) + "000123 " + number + Spaces(44) + "\r\n" +
                               // The "Z" before it had no time and no number.
                               "E " + group + "0 2013-02-14 00:00:00 00:01:00 0     00:00 2013" +
                               Spaces(13) + "000123 " + Spaces(25) + Spaces(44) + "\r\n" + "N " +
                               Spaces(37) + "1 2013-02-14 23:59:00 00:02:00 0     00:00 2011" +
                               Spaces(13) + "000123 555" + Spaces(22) + Spaces(44) + "\r\n";
  EXPECT_EQ(files_.files.at(kPath), expected);
  EXPECT_EQ(expected.size(), 4 * 177u);
  EXPECT_TRUE(h_.log.entries.empty()) << h_.log.entries[0].text;
}

// The "S" line fits, the "X" line fails and is reported, and the calls after it are skipped in
// silence, even in the next hand-over. All four rows are finished although three calls are not in
// the file.
TEST_F(ExportLineSinkTest, AFullDiskIsReportedOnceAndTheHandOversFinish) {
  files_.write_limit = 200;  // room for one line
  const TextStream& stream = StartExportFile();
  h_.HandOver({{"S", "S 004 00 T000123 DN2011 14/02 10:00 00:02:00", "", ""},
               {"X", "X 004 00 T000123 DN2012 14/02 10:01 00:03:00", "", ""},
               {"E", "E 004 00 T000123 DN2013 14/02 10:01 00:03:00", "", ""}});
  h_.HandOver({{"N", "N 001 01 DN2011 T000123 14/02 10:00 00:02:00 555", "", ""}});
  EXPECT_EQ(files_.files.at(kPath).size(), 177u);
  ASSERT_EQ(h_.log.entries.size(), 1u);
  EXPECT_EQ(h_.log.entries[0].text,
            "could not write " + kPath + ": No space left on device\r\nProcedure: WriteToFile");
  EXPECT_TRUE(stream.Failed());  // the export can tell that the file is incomplete
  EXPECT_EQ(h_.finished_rows, (std::vector<int32_t>{1001, 1002, 1003, 1004}));
}

struct FitCase {
  std::string text;
  int16_t width;
  std::string fitted;
};
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << Quoted(c.text) << " in " << c.width << " is " << Quoted(c.fitted);
}

class FixedWidthTest : public testing::TestWithParam<FitCase> {};

// The fitted text goes exactly over its width: what lies behind it is left alone.
TEST_P(FixedWidthTest, WritesTheTextFittedToTheWidth) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  std::string line(16, '#');
  // Starts two characters in, so that a write before or behind the column would change a '#'.
  // "abcdefg" in 6 gives "##abcdef" and eight more '#'.
  const char* end = FixedWidth(line.data() + 2, GetParam().text, GetParam().width);
  EXPECT_EQ(end, line.data() + 2 + GetParam().width);
  EXPECT_EQ(line, "##" + GetParam().fitted + std::string(14 - GetParam().fitted.size(), '#'));
  EXPECT_TRUE(log.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, FixedWidthTest,
                         testing::Values(FitCase{"", 6, "      "}, FitCase{"abcdef", 6, "abcdef"},
                                         FitCase{"abcdefg", 6, "abcdef"}, FitCase{"ab", 0, ""},
                                         FitCase{"", 0, ""}, FitCase{" a ", 4, " a  "}));

// The width is checked before it is turned into a size_t, where -1 would become a huge length. The
// returned position is the one passed in, so a next column would be written in the same place.
TEST(FixedWidthFailureTest, ANegativeWidthIsReportedAndWritesNothing) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  std::string line(8, '#');
  EXPECT_EQ(FixedWidth(line.data() + 2, "abc", -1), line.data() + 2);
  EXPECT_EQ(line, std::string(8, '#'));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, "Invalid procedure call: width -1\r\nProcedure: FixedWidth");
}

}  // namespace
}  // namespace tollaven
