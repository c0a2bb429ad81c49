#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tollaven {

// A calendar date and time of day. A date alone stands for midnight; a time alone lies on
// 30 December 1899.
struct DateTimeValue {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const DateTimeValue&) const = default;
};

// The date format setting under which a five-character date token is day first; any other
// setting (the comparison counts case) reads it month first.
inline constexpr std::string_view kDayMonthFormat = "dd/mm";

// The general date reading. With spaces before and after ignored, exactly these forms read:
//   a date yyyy-m-d (a four-digit year, one or two digits each for month and day);
//   a time h:m or h:m:s (one or two digits each);
//   a date, one or more spaces, then a time.
// Hours run 0 to 23, minutes and seconds 0 to 59, and the date must exist (years 1 to 9999).
// Anything else gives nothing.
std::optional<DateTimeValue> ReadDateTime(std::string_view text);

// Whether the date, a space and the time are "yyyy-mm-dd hh:nn:ss" of a date and time that
// ReadDateTime reads: what AppendDateTimeText gives for its reading is then that text itself.
bool IsDateTimeText(std::string_view date, std::string_view time);

// "yyyy-mm-dd".
std::string ToDateText(const DateTimeValue& value);

// Appends "yyyy-mm-dd hh:nn:ss", the date-time form of the export line, to `out`.
void AppendDateTimeText(std::string& out, const DateTimeValue& value);

// Turns the date token of a CDR record into "yyyy-mm-dd".
// A five-character token is day and month (characters 1-2 and 4-5; the separator between them
// is not examined): day first when strDateFormat is exactly "dd/mm", month first otherwise. The
// date is built in the clock's current year, months carrying into whole years and days counted
// from the first of the month (day 0 is the last day of the month before). A record tells of a
// call that has already happened, so a date more than one day after today is built again in the
// year before.
// Any other token goes through ReadDateTime: a token that reads gives its date (a time alone
// gives 1899-12-30), one that does not is returned unchanged.
// Traps its failures (a piece of a five-character token that is not a number): it reports under
// "FormatDate" and returns an empty text.
std::string FormatDate(std::string_view text, std::string_view strDateFormat, const Clock& clock);

// FormatDate without its trap: throws the Error that FormatDate reports ("Type mismatch: day
// "ab" is not a number").
std::string FormatRecordDate(std::string_view text, std::string_view strDateFormat,
                             const Clock& clock);

// FormatRecordDate with the clock read already, `today` standing for its Now (read only for a
// five-character token), into `out` in place of what it held, so that a caller that keeps the
// text and reads the clock once for more than the date makes a record's date without an
// allocation. Returns what ReadDateTime gives for `out`. Throws what FormatRecordDate throws,
// and leaves `out` as it was then.
std::optional<DateTimeValue> FormatRecordDateOn(std::string_view text,
                                                std::string_view strDateFormat,
                                                const LocalDateTime& today, std::string& out);

}  // namespace tollaven
