/*
 * Checks the reading and writing of dates, mostly by tables of texts run through parameterized
 * tests. The FormatDate tables use a FakeClock and a FakeEventLog, so a result depends on no real
 * date and a trapped failure shows. A sweep compares the five-character tokens with std::chrono's
 * calendar, and further tests hold FormatRecordDateOn and IsDateTimeText to what ReadDateTime
 * reads.
 */
#include "util/date_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/clock-fake.h"
#include "platform/event_log-fake.h"
#include "support/case_printing.h"
#include "util/report.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

// Gives the appended form as a value of its own, so that a whole reading is compared and printed
// as one text.
std::string DateTimeText(const DateTimeValue& value) {
  std::string text;
  AppendDateTimeText(text, value);
  return text;
}

struct ReadCase {
  const char* text;
  const char* expected;  // the date-time text of the value, or nullptr when the text does not read
};
// GoogleTest finds this overload by argument-dependent lookup and describes the case with it
// instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << Quoted(c.text);
  if (c.expected == nullptr) {
    *os << " does not read";
  } else {
    *os << " reads as " << Quoted(c.expected);
  }
}

class ReadDateTimeTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDateTimeTest, ReadsExactlyTheDateAndTimeForms) {
  const ReadCase& c = GetParam();
  const std::optional<DateTimeValue> value = ReadDateTime(c.text);
  if (c.expected == nullptr) {
    // The message is built only when the check fails, which is when there is a value to
    // dereference.
    EXPECT_FALSE(value.has_value()) << '"' << c.text << "\" read as " << DateTimeText(*value);
  } else {
    ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(DateTimeText(*value), c.expected) << '"' << c.text << '"';
  }
}

// A lone time keeps DateTimeValue's default date, 1899-12-30. 2000 has a 29 February because 400
// divides it; the years 0001 and 9999 are the two ends of the range.
INSTANTIATE_TEST_SUITE_P(Readable, ReadDateTimeTest,
                         testing::Values(ReadCase{"2013-02-14", "2013-02-14 00:00:00"},
                                         ReadCase{"2013-2-4", "2013-02-04 00:00:00"},
                                         ReadCase{"  2013-02-14  ", "2013-02-14 00:00:00"},
                                         ReadCase{"10:20", "1899-12-30 10:20:00"},
                                         ReadCase{"9:5:7", "1899-12-30 09:05:07"},
                                         ReadCase{"23:59:59", "1899-12-30 23:59:59"},
                                         ReadCase{"0:0", "1899-12-30 00:00:00"},
                                         ReadCase{"2013-02-14 10:20:30", "2013-02-14 10:20:30"},
                                         ReadCase{"2013-02-14    10:20", "2013-02-14 10:20:00"},
                                         ReadCase{" 2013-12-31 23:59:59 ", "2013-12-31 23:59:59"},
                                         ReadCase{"2012-02-29", "2012-02-29 00:00:00"},
                                         ReadCase{"2000-02-29", "2000-02-29 00:00:00"},
                                         ReadCase{"0001-01-01", "0001-01-01 00:00:00"},
                                         ReadCase{"9999-12-31 23:59:59", "9999-12-31 23:59:59"}));

// 1900 is divisible by 100 but not by 400, so it has no 29 February. When ReadDate refuses, the
// whole text is tried as a time from its start: "12" then lacks its colon, and "2013-02-1410:20",
// whose day has too many digits, has too many for an hour as well. "10:20 2013-02-14" reads as a
// time but leaves text behind it.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, ReadDateTimeTest,
    testing::Values(
        // Dates and times that do not exist.
        ReadCase{"2013-02-30", nullptr}, ReadCase{"2013-02-29", nullptr},
        ReadCase{"1900-02-29", nullptr}, ReadCase{"2013-13-01", nullptr},
        ReadCase{"2013-00-10", nullptr}, ReadCase{"2013-01-00", nullptr},
        ReadCase{"2013-04-31", nullptr}, ReadCase{"0000-01-01", nullptr},
        ReadCase{"24:00", nullptr}, ReadCase{"24:30:00", nullptr}, ReadCase{"10:60", nullptr},
        ReadCase{"10:20:60", nullptr}, ReadCase{"2013-02-14 24:00:00", nullptr},
        // Forms that are not accepted.
        ReadCase{"", nullptr}, ReadCase{"   ", nullptr}, ReadCase{"N/A", nullptr},
        ReadCase{"14/02/2013", nullptr}, ReadCase{"2013/02/14", nullptr},
        ReadCase{"2013.02.14", nullptr}, ReadCase{"13-02-14", nullptr},
        ReadCase{"02-14-2013", nullptr}, ReadCase{"14 Feb 2013", nullptr},
        ReadCase{"2013-Feb-14", nullptr}, ReadCase{"41319", nullptr}, ReadCase{"12", nullptr},
        ReadCase{"2013-002-14", nullptr}, ReadCase{"2013-02-014", nullptr},
        ReadCase{"20130-02-14", nullptr}, ReadCase{"010:20", nullptr}, ReadCase{"10:020", nullptr},
        ReadCase{"10:20:", nullptr}, ReadCase{"10:", nullptr}, ReadCase{":20", nullptr},
        ReadCase{"10:20:30:40", nullptr}, ReadCase{"10:20 2013-02-14", nullptr},
        ReadCase{"2013-02-1410:20", nullptr}, ReadCase{"2013-02-14T10:20", nullptr},
        ReadCase{"2013-02-14\t10:20", nullptr}, ReadCase{"10.20", nullptr},
        ReadCase{"10:20 PM", nullptr}, ReadCase{"2013-02-14 10:20 x", nullptr},
        ReadCase{"-2013-02-14", nullptr}, ReadCase{"+10:20", nullptr}));

TEST(DateTimeTextTest, PadsEveryField) {
  EXPECT_EQ(DateTimeText(DateTimeValue{813, 2, 4, 1, 2, 3}), "0813-02-04 01:02:03");
  EXPECT_EQ(ToDateText(DateTimeValue{2013, 12, 31, 23, 59, 59}), "2013-12-31");
  EXPECT_EQ(DateTimeText(DateTimeValue{}), "1899-12-30 00:00:00");
  // Fields wider than their columns keep every digit; a negative one keeps its sign in front.
  EXPECT_EQ(ToDateText(DateTimeValue{12345, 7, 123, 0, 0, 0}), "12345-07-123");
  // The zeros fill the digits up to four and the sign comes on top, hence five characters for the
  // year.
  EXPECT_EQ(ToDateText(DateTimeValue{-5, -1, 0, 0, 0, 0}), "-0005--01-00");
  // The magnitude of INT32_MIN does not fit an int, so PutPadded takes it in unsigned arithmetic;
  // ten digits and the sign fill the 11 characters of kMaxPadded.
  EXPECT_EQ(ToDateText(DateTimeValue{INT32_MIN, 1, 1, 0, 0, 0}), "-2147483648-01-01");
  EXPECT_EQ(DateTimeText(DateTimeValue{0, 0, 0, 100, -1, 5}), "0000-00-00 100:-01:05");
  // The largest date fields that PutDateText still writes digit by digit; one more in any of them
  // sends the whole date through PutPadded.
  EXPECT_EQ(DateTimeText(DateTimeValue{9999, 99, 99, 99, 99, 99}), "9999-99-99 99:99:99");

  std::string line = "at ";
  AppendDateTimeText(line, DateTimeValue{2013, 2, 14, 9, 5, 0});
  EXPECT_EQ(line, "at 2013-02-14 09:05:00");
}

struct FormatCase {
  const char* text;
  const char* format;
  LocalDateTime today;
  const char* expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << Quoted(c.text) << " in " << Quoted(c.format) << " is " << Quoted(c.expected);
}

// Two days for the one-day rule: one nine days before the year's end, the other five minutes into
// a new year, when yesterday lies in the year before.
constexpr LocalDateTime kDecember22{2013, 12, 22, 10, 15, 0};
constexpr LocalDateTime kNewYear{2014, 1, 1, 0, 5, 0};

class FormatDateTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTest, FormatsTheDateToken) {
  const FormatCase& c = GetParam();
  FakeEventLog log;
  ScopedEventLog installed(&log);
  const FakeClock clock(c.today);
  EXPECT_EQ(FormatDate(c.text, c.format, clock), c.expected)
      << '"' << c.text << "\" as " << c.format << " on " << c.today.year << "-" << c.today.month
      << "-" << c.today.day;
  // FormatDate returns an empty text for an empty token and for a trapped failure alike; the empty
  // log tells the two apart.
  EXPECT_TRUE(log.entries.empty());
}

// In 2013 "30/02" is 1 February plus 29 days, 2 March. "00/00" starts from month 0, December 2012,
// whose day 0 is 30 November. On 22 December "23/12" is one day ahead and stays, while "24/12" is
// two days ahead and goes back to 2012. "15/13" is first 15 January 2014; built again from 2012,
// month 13 is January 2013.
INSTANTIATE_TEST_SUITE_P(
    DayFirst, FormatDateTest,
    testing::Values(FormatCase{"14/02", "dd/mm", kDecember22, "2013-02-14"},
                    FormatCase{"14.02", "dd/mm", kDecember22, "2013-02-14"},
                    FormatCase{"1 /2 ", "dd/mm", kDecember22, "2013-02-01"},
                    FormatCase{" 1x 2", "dd/mm", kDecember22, "2013-02-01"},
                    // Days and months carry.
                    FormatCase{"30/02", "dd/mm", kDecember22, "2013-03-02"},
                    FormatCase{"00/00", "dd/mm", kDecember22, "2012-11-30"},
                    FormatCase{"00/03", "dd/mm", kDecember22, "2013-02-28"},
                    FormatCase{"29/02", "dd/mm", LocalDateTime{2012, 6, 1}, "2012-02-29"},
                    FormatCase{"32/01", "dd/mm", kDecember22, "2013-02-01"},
                    FormatCase{"01/-1", "dd/mm", kDecember22, "2012-11-01"},
                    FormatCase{"-1/03", "dd/mm", kDecember22, "2013-02-27"},
                    FormatCase{"+5/+3", "dd/mm", kDecember22, "2013-03-05"},
                    // Up to one day ahead is kept; further ahead is the year before.
                    FormatCase{"22/12", "dd/mm", kDecember22, "2013-12-22"},
                    FormatCase{"23/12", "dd/mm", kDecember22, "2013-12-23"},
                    FormatCase{"24/12", "dd/mm", kDecember22, "2012-12-24"},
                    FormatCase{"31/12", "dd/mm", kNewYear, "2013-12-31"},
                    FormatCase{"01/01", "dd/mm", kNewYear, "2014-01-01"},
                    FormatCase{"02/01", "dd/mm", kNewYear, "2014-01-02"},
                    FormatCase{"03/01", "dd/mm", kNewYear, "2013-01-03"},
                    FormatCase{"02/01", "dd/mm", LocalDateTime{2013, 12, 31}, "2013-01-02"},
                    // Day 0 of March after a leap year's February, built again a year back.
                    FormatCase{"00/03", "dd/mm", LocalDateTime{2013, 2, 1}, "2012-02-29"},
                    // Month 13 of this year is January of the next: more than a day ahead.
                    FormatCase{"15/13", "dd/mm", kDecember22, "2013-01-15"}));

// "14/02" is month 14, day 2: in the clock's year that is 2 February 2014, too far ahead, so month
// 14 of 2012 gives 2 February 2013. Were "DD/MM" or "dd/mm " taken as day first, "02/14" would
// give that same date instead of 14 February.
INSTANTIATE_TEST_SUITE_P(
    MonthFirst, FormatDateTest,
    testing::Values(FormatCase{"02/14", "mm/dd", kDecember22, "2013-02-14"},
                    FormatCase{"14/02", "mm/dd", kDecember22, "2013-02-02"},
                    FormatCase{"12/23", "mm/dd", kDecember22, "2013-12-23"},
                    FormatCase{"12/31", "mm/dd", kNewYear, "2013-12-31"},
                    // The comparison with "dd/mm" counts case and every character.
                    FormatCase{"02/14", "DD/MM", kDecember22, "2013-02-14"},
                    FormatCase{"02/14", "dd/mm ", kDecember22, "2013-02-14"},
                    FormatCase{"02/14", "", kDecember22, "2013-02-14"}));

// A token of another length goes through ReadDateTime, so neither the format, nor carrying, nor
// the one-day rule applies to it. "10:20" could not stand here as a time: it has five characters
// and would be taken for day 10 of month 20.
INSTANTIATE_TEST_SUITE_P(
    OtherLengths, FormatDateTest,
    testing::Values(FormatCase{"2013-02-14", "dd/mm", kDecember22, "2013-02-14"},
                    FormatCase{"2013-2-4", "dd/mm", kDecember22, "2013-02-04"},
                    FormatCase{"2013-02-14 10:20", "dd/mm", kDecember22, "2013-02-14"},
                    FormatCase{"10:20:30", "dd/mm", kDecember22, "1899-12-30"},
                    // Texts that do not read come back unchanged, whatever their future.
                    FormatCase{"N/A", "dd/mm", kDecember22, "N/A"},
                    FormatCase{"", "dd/mm", kDecember22, ""},
                    FormatCase{"14/02/13", "dd/mm", kDecember22, "14/02/13"},
                    FormatCase{"2013-02-30", "dd/mm", kDecember22, "2013-02-30"},
                    FormatCase{"24:30:00", "dd/mm", kDecember22, "24:30:00"},
                    // A reading date is kept even when it lies ahead.
                    FormatCase{"2014-06-01", "dd/mm", kDecember22, "2014-06-01"}));

// Every five-character date of two-digit pieces, on the days around the ends of the years and
// the leap days, against the calendar of the standard library: the date is built in the clock's
// year with the month and the day carried (day 0 is the last of the month before), and in the
// year before when it lies more than one day ahead.
TEST(FormatDateTest, FiveCharacterDatesAreTheCalendarsDates) {
  using namespace std::chrono;
  // Reaches the expected date by another route: the months are added to 1 January, as each month
  // has a day 1, and the days are then counted on, so month 0 or day 99 needs no case of its own.
  const auto build = [](int year, int month, int day) {
    const year_month_day first =
        year_month_day{std::chrono::year{year} / 1 / 1} + months{month - 1};
    return sys_days{first} + days{day - 1};
  };
  std::vector<LocalDateTime> todays;
  // Ten days from each start, 40 in all: the turns of 2011 to 2012 and of 2015 to 2016, and the
  // end of February in a leap year (2012) and a common one (2013).
  for (const sys_days start : {sys_days{2011y / 12 / 25}, sys_days{2012y / 2 / 24},
                               sys_days{2013y / 2 / 24}, sys_days{2015y / 12 / 28}}) {
    for (int d = 0; d < 10; ++d) {
      const year_month_day ymd{start + days{d}};
      todays.push_back({static_cast<int>(ymd.year()), static_cast<int>(unsigned{ymd.month()}),
                        static_cast<int>(unsigned{ymd.day()}), 12, 0, 0});
    }
  }
  for (const LocalDateTime& today : todays) {
    const FakeClock clock(today);
    const sys_days now = build(today.year, today.month, today.day);
    // Pieces 0 to 99 make 10,000 tokens for each day, including months and days that do not exist,
    // so both DateInYear and the carrying path behind it run.
    for (int first = 0; first < 100; ++first) {
      for (int second = 0; second < 100; ++second) {
        char token[8];
        std::snprintf(token, sizeof token, "%02d/%02d", first, second);
        sys_days date = build(today.year, second, first);
        // One day ahead is still kept, and the year is stepped back once at most.
        if ((date - now).count() > 1) date = build(today.year - 1, second, first);
        const year_month_day ymd{date};
        char expected[16];
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      unsigned{ymd.month()}, unsigned{ymd.day()});
        // ASSERT ends the test at the first wrong date instead of listing up to 400,000 of them.
        ASSERT_EQ(FormatRecordDate(token, "dd/mm", clock), expected)
            << token << " on " << today.year << "-" << today.month << "-" << today.day;
      }
    }
  }
}

// The date made in place comes with its reading: what ReadDateTime gives for the text.
TEST(FormatDateTest, TheDateMadeInPlaceComesWithItsReading) {
  const LocalDateTime kToday{2013, 12, 22, 10, 15, 0};
  for (const char* token : {"14/02", "00/00", "24/12", "99/99", "2013-2-4", "10:20:30", "N/A", "",
                            "2013-02-30", "2013-02-14 10:20"}) {
    std::string out = "what it held";
    const std::optional<DateTimeValue> value = FormatRecordDateOn(token, "dd/mm", kToday, out);
    EXPECT_EQ(out, FormatRecordDate(token, "dd/mm", FakeClock(kToday))) << token;
    // "2013-02-14 10:20" loses its time in the text made, so the value returned must be midnight,
    // not the reading of the token.
    EXPECT_EQ(value, ReadDateTime(out)) << token;
  }
  std::string out = "kept";
  // The day piece fails before anything is written to the text, so what the caller held survives
  // the throw.
  EXPECT_THROW(FormatRecordDateOn("ab/cd", "dd/mm", kToday, out), Error);
  EXPECT_EQ(out, "kept");
}

// A date and a time already in the form of the export line: their reading, written again, is
// the joined text itself, which the export line then keeps as it is.
TEST(DateTimeTextTest, KnowsTheTextsThatAreTheirOwnFormat) {
  // False does not mean unreadable: "2013-2-14" and " 2013-02-14" do read, but would be written
  // back differently.
  const struct {
    const char* date;
    const char* time;
    bool own_format;
  } cases[] = {
      {"2013-02-14", "09:05:07", true},   {"2012-02-29", "23:59:59", true},
      {"0001-01-01", "00:00:00", true},   {"9999-12-31", "00:00:00", true},
      {"2013-02-29", "10:00:00", false},  {"0000-01-01", "10:00:00", false},
      {"2013-13-01", "10:00:00", false},  {"2013-00-01", "10:00:00", false},
      {"2013-02-14", "24:00:00", false},  {"2013-02-14", "12:60:00", false},
      {"2013-02-14", "12:00:60", false},  {"2013-2-14", "10:00:00", false},
      {"2013-02-14", "9:05:07", false},   {"2013/02/14", "10:00:00", false},
      {"2013-02-14", "10-00-00", false},  {"2013-02-14", "10:00", false},
      {"N/A", "10:00:00", false},         {"", "", false},
      {" 2013-02-14", "10:00:00", false}, {"2013-02-1x", "10:00:00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDateTimeText(c.date, c.time), c.own_format) << c.date << " " << c.time;
    if (!c.own_format) continue;
    const std::string joined = std::string(c.date) + " " + c.time;
    const std::optional<DateTimeValue> value = ReadDateTime(joined);
    ASSERT_TRUE(value) << joined;
    EXPECT_EQ(DateTimeText(*value), joined);
  }
}

TEST(FormatDateTest, APieceThatIsNotANumberFails) {
  const FakeClock clock(kDecember22);
  // Refused are letters, blanks alone, and a sign without a digit or behind one. "1 2/3" is split
  // by position into "1 " and "/3", so its second piece fails.
  for (const char* text : {"ab/cd", "14/cd", "ab/02", "  /02", "1-/02", "- /02", "1 2/3"}) {
    FakeEventLog log;
    ScopedEventLog installed(&log);
    EXPECT_EQ(FormatDate(text, "dd/mm", clock), "") << text;
    ASSERT_EQ(log.entries.size(), 1u) << text;
    EXPECT_EQ(log.entries[0].type, 1);
    EXPECT_EQ(log.entries[0].id, 109);
    // The error names the failing piece and so differs from text to text; only the fixed tail is
    // compared.
    EXPECT_TRUE(log.entries[0].text.ends_with("\r\nProcedure: FormatDate")) << log.entries[0].text;
  }
}

}  // namespace
}  // namespace tollaven
