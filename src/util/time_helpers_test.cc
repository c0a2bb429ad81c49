#include "util/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/event_log-fake.h"
#include "support/case_printing.h"
#include "util/report.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

struct NumberCase {
  const char* text;
  double value;
};
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << Quoted(c.text) << " reads as " << c.value;
}

class ReadLenientNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadLenientNumberTest, ReadsUpToTheFirstCharacterThatDoesNotFit) {
  // The comparison is exact, without a tolerance, though -0.0 equals 0 and so "-" may give either.
  // The quotes in the message make leading and trailing spaces visible.
  EXPECT_EQ(ReadLenientNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Only the space is skipped: "- 5" is -5 and "1 2" is 12, but a tab ends the reading at once. An
// exponent is not read, so "1e3" stops at 1. The expected literals are rounded to a double as
// well: 9999999999999999 lies above 2^53 and is compared as 10000000000000000.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadLenientNumberTest,
    testing::Values(NumberCase{"07", 7}, NumberCase{" 7", 7}, NumberCase{"7 ", 7},
                    NumberCase{"7:", 7}, NumberCase{"ab", 0}, NumberCase{"", 0},
                    NumberCase{"  ", 0}, NumberCase{"-5", -5}, NumberCase{"+5", 5},
                    NumberCase{"- 5", -5}, NumberCase{"1 2", 12}, NumberCase{".5", 0.5},
                    NumberCase{"5.", 5}, NumberCase{"1.2.3", 1.2}, NumberCase{"-", 0},
                    NumberCase{".", 0}, NumberCase{"--5", 0}, NumberCase{"5-", 5},
                    NumberCase{"1e3", 1}, NumberCase{"12ab34", 12}, NumberCase{"\t7", 0},
                    NumberCase{"0012.50", 12.5},
                    // Around the longest whole number that is read without from_chars.
                    NumberCase{"999999999999999", 999999999999999.0},
                    NumberCase{"9999999999999999", 9999999999999999.0},
                    NumberCase{"123456789012345678901", 123456789012345678901.0},
                    NumberCase{"1234567890123456.5", 1234567890123456.5},
                    NumberCase{"-00000000000000000000007", -7}));

struct SecondsCase {
  const char* text;
  int32_t seconds;
};
void PrintTo(const SecondsCase& c, std::ostream* os) {
  *os << Quoted(c.text) << " is " << c.seconds << " s";
}

class TimeToSecTest : public testing::TestWithParam<SecondsCase> {};

TEST_P(TimeToSecTest, ReadsByLength) {
  // The log must be declared before the ScopedEventLog that is given its address, so that it is
  // destroyed after it.
  FakeEventLog log;
  ScopedEventLog installed(&log);
  EXPECT_EQ(TimeToSec(GetParam().text), GetParam().seconds) << '"' << GetParam().text << '"';
  // Rows that expect 0, such as "ab:cd:ef", would also pass on a trapped failure; the empty log
  // tells the two apart.
  EXPECT_TRUE(log.entries.empty());
}

// Fields are cut by position, not at the colons: "7: :5:3 " has 8 characters and splits into "7:",
// ":5" and "3 ", which read 7, 0 and 3, so 25203. "7::5::3" has 7 characters and gives 0. Rounding
// applies to the sum, not to the field: "-1:00:.5" is -3599.5 and goes to the even -3600.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeToSecTest,
    testing::Values(
        // The three forms.
        SecondsCase{"01:02:03", 3723}, SecondsCase{"01:02", 3720}, SecondsCase{"01:02:03.4", 3723},
        SecondsCase{"01:02:03xx", 3723}, SecondsCase{"24:00", 86400},
        SecondsCase{"99:99:99", 362439},
        // Every other length gives 0.
        SecondsCase{"", 0}, SecondsCase{"1:02:03", 0}, SecondsCase{"01:02:", 0},
        SecondsCase{"0102", 0}, SecondsCase{"01:02:03.", 0}, SecondsCase{"01:02:03:04", 0},
        SecondsCase{"2013-02-14 10:20", 0},
        // Separators are not examined, fields are read leniently and not range-checked.
        SecondsCase{"01-02-03", 3723}, SecondsCase{" 1: 2: 3", 3723}, SecondsCase{"1 :2 :3 ", 3723},
        SecondsCase{"ab:cd:ef", 0}, SecondsCase{"00:99:99", 6039}, SecondsCase{"7::5::3", 0},
        SecondsCase{"7: :5:3 ", 25203}, SecondsCase{"-1:00:00", -3600}, SecondsCase{"00:-1", -60},
        // Fractions, with an exact half going to the even second.
        SecondsCase{"00:.5:00", 30}, SecondsCase{"00:00:.5", 0}, SecondsCase{"00:01:.5", 60},
        SecondsCase{"-1:00:.5", -3600}, SecondsCase{"01:02:1.", 3721}, SecondsCase{".1:00", 360},
        SecondsCase{"00:00:.9", 1}));

struct TimeCase {
  int32_t seconds;
  const char* text;
};
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.seconds << " s is " << Quoted(c.text);
}

class SecToTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(SecToTimeTest, WritesHoursMinutesSeconds) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  EXPECT_EQ(SecToTime(GetParam().seconds), GetParam().text) << GetParam().seconds;
  EXPECT_TRUE(log.entries.empty());
}

// The negative rows stand on both sides of the -43200 limit. -86100 plus one day is 300, so
// 00:05:00, while -86401 needs two days and gives 86399. INT32_MIN has no positive counterpart in
// int32_t, so a solution that negates the count first would overflow there; whole days bring it to
// 74752, which is 20:45:52.
INSTANTIATE_TEST_SUITE_P(Counts, SecToTimeTest,
                         testing::Values(TimeCase{0, "00:00:00"}, TimeCase{3723, "01:02:03"},
                                         TimeCase{59, "00:00:59"}, TimeCase{86399, "23:59:59"},
                                         TimeCase{86400, "24:00:00"}, TimeCase{90000, "25:00:00"},
                                         TimeCase{359999, "99:59:59"},
                                         // Hours of 100 or more keep their last two digits.
                                         TimeCase{360000, "00:00:00"}, TimeCase{363723, "01:02:03"},
                                         TimeCase{INT32_MAX, "23:14:07"},
                                         // Small negative counts are no duration at all.
                                         TimeCase{-1, "00:00:00"}, TimeCase{-30, "00:00:00"},
                                         TimeCase{-43199, "00:00:00"},
                                         // From 12 hours back the count is brought into one day.
                                         TimeCase{-43200, "12:00:00"}, TimeCase{-86100, "00:05:00"},
                                         TimeCase{-86280, "00:02:00"}, TimeCase{-86400, "00:00:00"},
                                         TimeCase{-86401, "23:59:59"},
                                         TimeCase{-172800 - 60, "23:59:00"},
                                         TimeCase{INT32_MIN, "20:45:52"}));

struct ArithmeticCase {
  const char* first;
  const char* second;
  const char* sum;         // AddTime(first, second)
  const char* difference;  // SubTime(first, second)
};
void PrintTo(const ArithmeticCase& c, std::ostream* os) {
  *os << Quoted(c.first) << " and " << Quoted(c.second) << ": sum " << Quoted(c.sum)
      << ", difference " << Quoted(c.difference);
}

class TimeArithmeticTest : public testing::TestWithParam<ArithmeticCase> {};

TEST_P(TimeArithmeticTest, AddsAndSubtracts) {
  const ArithmeticCase& c = GetParam();
  FakeEventLog log;
  ScopedEventLog installed(&log);
  EXPECT_EQ(AddTime(c.first, c.second), c.sum) << c.first << " + " << c.second;
  EXPECT_EQ(SubTime(c.first, c.second), c.difference) << c.first << " - " << c.second;
  EXPECT_TRUE(log.entries.empty());
}

// Sums are not wrapped at a day, so 23:30:00 plus 01:00:00 is 24:30:00. 00:03:00 less 23:58:00 is
// 180 - 86280 = -86100, which is brought into one day as 300 seconds. 10:02 less 10:02:30 is only
// -30 and becomes 00:00:00. An empty text counts as 0 seconds.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeArithmeticTest,
    testing::Values(ArithmeticCase{"23:30:00", "01:00:00", "24:30:00", "22:30:00"},
                    ArithmeticCase{"00:10:00", "00:04:30", "00:14:30", "00:05:30"},
                    ArithmeticCase{"10:20:30", "10:20:30", "20:41:00", "00:00:00"},
                    ArithmeticCase{"12:34", "", "12:34:00", "12:34:00"},
                    ArithmeticCase{"10:00:00", "00:01", "10:01:00", "09:59:00"},
                    // An end after midnight gives the true duration.
                    ArithmeticCase{"00:03:00", "23:58:00", "24:01:00", "00:05:00"},
                    ArithmeticCase{"00:03:00", "24:01:00", "24:04:00", "00:02:00"},
                    // An end read to the minute against a start with seconds.
                    ArithmeticCase{"10:02", "10:02:30", "20:04:30", "00:00:00"},
                    ArithmeticCase{"99:59:59", "99:59:59", "99:59:58", "00:00:00"}));

}  // namespace
}  // namespace tollaven
