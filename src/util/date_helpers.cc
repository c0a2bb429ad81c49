#include "util/date_helpers.h"

#include <cstddef>
#include <cstdint>
#include <exception>

#include "base/ascii.h"
#include "base/error.h"
#include "util/report.h"

namespace tollaven {
namespace {

// Calendar arithmetic on the proleptic Gregorian calendar with plain integers: a day number
// counts days from 1970-01-01. No time zone or C library time function takes part.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;  // 0..399
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

DateTimeValue CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;  // 0..146096
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  DateTimeValue value;
  value.year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  value.month = static_cast<int>(month);
  value.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day number of a year, a month brought into 1 to 12 by carrying whole years, and a day
// counted from the first of that month.
int64_t CarriedDay(int year, int month, int day) {
  const int64_t months = int64_t{year} * 12 + (month - 1);
  const int64_t carried_year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int64_t carried_month = months - carried_year * 12 + 1;
  return DaysFromCivil(carried_year, carried_month, 1) + (day - 1);
}

// Reads a run of digits at `pos` whose length lies between min_digits and max_digits into
// `value`; false when there is none. A bool and a number apart rather than an optional<int>,
// which GCC put together in memory and read back whole, a stall on every read (routines_bench's
// FormatDate measures it).
bool ReadDigits(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits,
                int& value) {
  size_t end = pos;
  int number = 0;
  while (end < text.size() && IsDigit(text[end])) {
    number = number * 10 + (text[end] - '0');
    ++end;
    if (end - pos > max_digits) return false;
  }
  if (end - pos < min_digits) return false;
  pos = end;
  value = number;
  return true;
}

bool ReadChar(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool ReadDate(std::string_view text, size_t& pos, DateTimeValue& value) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!ReadDigits(text, pos, 4, 4, year) || !ReadChar(text, pos, '-')) return false;
  if (!ReadDigits(text, pos, 1, 2, month) || !ReadChar(text, pos, '-')) return false;
  if (!ReadDigits(text, pos, 1, 2, day)) return false;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  value.year = year;
  value.month = month;
  value.day = day;
  return true;
}

bool ReadTime(std::string_view text, size_t& pos, DateTimeValue& value) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!ReadDigits(text, pos, 1, 2, hour) || !ReadChar(text, pos, ':')) return false;
  if (!ReadDigits(text, pos, 1, 2, minute)) return false;
  if (ReadChar(text, pos, ':') && !ReadDigits(text, pos, 1, 2, second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  value.hour = hour;
  value.minute = minute;
  value.second = second;
  return true;
}

// Writes the number in decimal at `at`, with leading zeros up to `width` digits and a "-" in
// front of a negative one; returns the position behind it. `at` has room for kMaxPadded.
constexpr size_t kMaxPadded = 11;  // a sign and the ten digits of an int; widths are at most 4
char* PutPadded(char* at, int number, size_t width) {
  if (number < 0) *at++ = '-';
  uint32_t magnitude =
      number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  size_t digits = 1;
  for (uint32_t rest = magnitude; rest >= 10; rest /= 10) ++digits;
  char* const end = at + (digits > width ? digits : width);
  // From the last digit back; once the number is used up the padding zeros follow by themselves.
  for (char* p = end; p != at; magnitude /= 10) *--p = static_cast<char>('0' + magnitude % 10);
  return end;
}

// "yyyy-mm-dd" at `at`; returns the position behind it. `at` has room for kDateRoom.
constexpr size_t kDateRoom = 3 * kMaxPadded + 2;
char* PutDateText(char* at, const DateTimeValue& value) {
  // A date of four-digit years and two-digit months and days, as nearly every one is, digit by
  // digit.
  if (value.year >= 0 && value.year <= 9999 && value.month >= 0 && value.month <= 99 &&
      value.day >= 0 && value.day <= 99) {
    const auto two_digits = [](char* to, int n) {
      to[0] = static_cast<char>('0' + n / 10);
      to[1] = static_cast<char>('0' + n % 10);
    };
    two_digits(at, value.year / 100);
    two_digits(at + 2, value.year % 100);
    at[4] = '-';
    two_digits(at + 5, value.month);
    at[7] = '-';
    two_digits(at + 8, value.day);
    return at + 10;
  }
  at = PutPadded(at, value.year, 4);
  *at++ = '-';
  at = PutPadded(at, value.month, 2);
  *at++ = '-';
  return PutPadded(at, value.day, 2);
}

void AppendDateText(std::string& out, const DateTimeValue& value) {
  char text[kDateRoom];
  out.append(text, PutDateText(text, value));
}

// The day of the year, 1 for 1 January, of a date that exists.
int DayOfYear(int year, int month, int day) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kDaysBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0) + day;
}

// The date of a five-character token whose day exists in its month, in this year or the one
// before, as the day numbers give it (no month or day carries), without them: false when a
// piece carries and the day numbers must build it.
bool DateInYear(const LocalDateTime& today, int month, int day, DateTimeValue& value) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(today.year, month)) return false;
  if (today.month < 1 || today.month > 12) return false;
  int year = today.year;
  // Within one year the day numbers differ by the days of the year.
  if (DayOfYear(year, month, day) - DayOfYear(year, today.month, today.day) > 1) {
    --year;
    if (day > DaysInMonth(year, month)) return false;  // 29 February the year before
  }
  value.year = year;
  value.month = month;
  value.day = day;
  return true;
}

// A piece of a five-character date token: blanks around the digits and a leading sign allowed.
int ReadPiece(std::string_view piece, const char* what) {
  if (piece.size() == 2 && IsDigit(piece[0]) && IsDigit(piece[1])) {  // as nearly every one is
    return (piece[0] - '0') * 10 + (piece[1] - '0');
  }
  size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  size_t digits = 0;
  int value = 0;
  for (; i < piece.size() && IsDigit(piece[i]); ++i, ++digits) {
    value = value * 10 + (piece[i] - '0');
  }
  while (i < piece.size() && piece[i] == ' ') ++i;
  if (digits == 0 || i != piece.size()) {
    throw Error("Type mismatch: " + std::string(what) + " \"" + std::string(piece) +
                "\" is not a number");
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<DateTimeValue> ReadDateTime(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  DateTimeValue value;
  size_t pos = 0;
  if (ReadDate(text, pos, value)) {
    if (pos == text.size()) return value;
    const size_t time_start = text.find_first_not_of(' ', pos);
    if (time_start == pos) return std::nullopt;  // a time must be set off by a space
    pos = time_start;
  } else {
    value = DateTimeValue{};
    pos = 0;
  }
  if (!ReadTime(text, pos, value) || pos != text.size()) return std::nullopt;
  return value;
}

bool IsDateTimeText(std::string_view date, std::string_view time) {
  const auto digits = [](std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (!IsDigit(text[i])) return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  return date.size() == 10 && digits(date, 0, 4, year) && date[4] == '-' &&
         digits(date, 5, 2, month) && date[7] == '-' && digits(date, 8, 2, day) &&
         time.size() == 8 && digits(time, 0, 2, hour) && time[2] == ':' &&
         digits(time, 3, 2, minute) && time[5] == ':' && digits(time, 6, 2, second) && year >= 1 &&
         month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 &&
         minute <= 59 && second <= 59;
}

std::string ToDateText(const DateTimeValue& value) {
  std::string text;
  AppendDateText(text, value);
  return text;
}

void AppendDateTimeText(std::string& out, const DateTimeValue& value) {
  char text[kDateRoom + 3 * kMaxPadded + 3];
  char* at = PutDateText(text, value);
  *at++ = ' ';
  at = PutPadded(at, value.hour, 2);
  *at++ = ':';
  at = PutPadded(at, value.minute, 2);
  *at++ = ':';
  at = PutPadded(at, value.second, 2);
  out.append(text, at);
}

std::string FormatDate(std::string_view text, std::string_view strDateFormat, const Clock& clock) {
  return Trap("FormatDate", std::string(),
              [&]() -> std::string { return FormatRecordDate(text, strDateFormat, clock); });
}

std::string FormatRecordDate(std::string_view text, std::string_view strDateFormat,
                             const Clock& clock) {
  std::string date;
  // Only a five-character token is dated by the clock.
  FormatRecordDateOn(text, strDateFormat, text.size() == 5 ? clock.Now() : LocalDateTime{}, date);
  return date;
}

std::optional<DateTimeValue> FormatRecordDateOn(std::string_view text,
                                                std::string_view strDateFormat,
                                                const LocalDateTime& today, std::string& out) {
  DateTimeValue value;
  if (text.size() != 5) {
    const auto read = ReadDateTime(text);
    if (!read) {
      out.assign(text);
      return std::nullopt;
    }
    value = *read;
  } else {
    const bool day_first = strDateFormat == kDayMonthFormat;
    const int first = ReadPiece(text.substr(0, 2), day_first ? "day" : "month");
    const int second = ReadPiece(text.substr(3, 2), day_first ? "month" : "day");
    const int day = day_first ? first : second;
    const int month = day_first ? second : first;

    if (!DateInYear(today, month, day, value)) {
      int64_t date = CarriedDay(today.year, month, day);
      // A PBX clock a little fast may date a call up to one day ahead; beyond that the call
      // was in the year before (31/12 read on 1 January).
      if (date - DaysFromCivil(today.year, today.month, today.day) > 1) {
        date = CarriedDay(today.year - 1, month, day);
      }
      value = CivilFromDays(date);
    }
  }
  out.clear();
  AppendDateText(out, value);
  // The text reads back as the date it was made of, a time of 00:00:00, when its year has the
  // four digits that ReadDateTime asks for.
  if (value.year < 1 || value.year > 9999) return std::nullopt;
  return DateTimeValue{value.year, value.month, value.day};
}

}  // namespace tollaven
