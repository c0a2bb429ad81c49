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
  const int64_t year_of_era = year - era * 400;                               // 0..399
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

// The date of a year, a month brought into 1 to 12 by carrying whole years, and a day counted
// from the first of that month.
DateTimeValue CarriedDate(int year, int month, int day) {
  if (year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month)) {
    DateTimeValue value;
    value.year = year;
    value.month = month;
    value.day = day;
    return value;
  }
  const int64_t months = int64_t{year} * 12 + (month - 1);
  const int64_t carried_year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int64_t carried_month = months - carried_year * 12 + 1;
  return CivilFromDays(DaysFromCivil(carried_year, carried_month, 1) + (day - 1));
}

// Reads a run of digits at `pos` whose length lies between min_digits and max_digits.
std::optional<int> ReadDigits(std::string_view text, size_t& pos, size_t min_digits,
                              size_t max_digits) {
  size_t end = pos;
  int value = 0;
  while (end < text.size() && IsDigit(text[end])) {
    value = value * 10 + (text[end] - '0');
    ++end;
    if (end - pos > max_digits) return std::nullopt;
  }
  if (end - pos < min_digits) return std::nullopt;
  pos = end;
  return value;
}

bool ReadChar(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool ReadDate(std::string_view text, size_t& pos, DateTimeValue& value) {
  const auto year = ReadDigits(text, pos, 4, 4);
  if (!year || !ReadChar(text, pos, '-')) return false;
  const auto month = ReadDigits(text, pos, 1, 2);
  if (!month || !ReadChar(text, pos, '-')) return false;
  const auto day = ReadDigits(text, pos, 1, 2);
  if (!day) return false;
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
    return false;
  }
  value.year = *year;
  value.month = *month;
  value.day = *day;
  return true;
}

bool ReadTime(std::string_view text, size_t& pos, DateTimeValue& value) {
  const auto hour = ReadDigits(text, pos, 1, 2);
  if (!hour || !ReadChar(text, pos, ':')) return false;
  const auto minute = ReadDigits(text, pos, 1, 2);
  if (!minute) return false;
  std::optional<int> second = 0;
  if (ReadChar(text, pos, ':')) {
    second = ReadDigits(text, pos, 1, 2);
    if (!second) return false;
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return false;
  value.hour = *hour;
  value.minute = *minute;
  value.second = *second;
  return true;
}

// The number in decimal, with leading zeros up to `width` digits and a "-" in front of a
// negative one.
void AppendPadded(std::string& out, int number, size_t width) {
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t magnitude = number < 0 ? uint64_t{0} - static_cast<uint64_t>(number)
                                  : static_cast<uint64_t>(number);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (static_cast<size_t>(end - p) < width) *--p = '0';
  if (number < 0) *--p = '-';
  out.append(p, end);
}

// Two digits of a number from 0 to 99.
void PutTwoDigits(char* at, int number) {
  at[0] = static_cast<char>('0' + number / 10);
  at[1] = static_cast<char>('0' + number % 10);
}

bool IsTwoDigits(int number) { return number >= 0 && number <= 99; }

// Whether the date fills "yyyy-mm-dd" exactly, as every date that reads or is built does.
bool FitsDateText(const DateTimeValue& value) {
  return value.year >= 0 && value.year <= 9999 && IsTwoDigits(value.month) &&
         IsTwoDigits(value.day);
}

// "yyyy-mm-dd" at `at`, for a date that fits it.
void PutDateText(char* at, const DateTimeValue& value) {
  PutTwoDigits(at, value.year / 100);
  PutTwoDigits(at + 2, value.year % 100);
  at[4] = '-';
  PutTwoDigits(at + 5, value.month);
  at[7] = '-';
  PutTwoDigits(at + 8, value.day);
}

void AppendDateText(std::string& out, const DateTimeValue& value) {
  if (FitsDateText(value)) {
    char text[10];
    PutDateText(text, value);
    out.append(text, sizeof text);
    return;
  }
  AppendPadded(out, value.year, 4);
  out += '-';
  AppendPadded(out, value.month, 2);
  out += '-';
  AppendPadded(out, value.day, 2);
}

// A piece of a five-character date token: blanks around the digits and a leading sign allowed.
int ReadPiece(std::string_view piece, const char* what) {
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

std::string ToDateText(const DateTimeValue& value) {
  std::string text;
  AppendDateText(text, value);
  return text;
}

void AppendDateTimeText(std::string& out, const DateTimeValue& value) {
  if (FitsDateText(value) && IsTwoDigits(value.hour) && IsTwoDigits(value.minute) &&
      IsTwoDigits(value.second)) {
    char text[19];
    PutDateText(text, value);
    text[10] = ' ';
    PutTwoDigits(text + 11, value.hour);
    text[13] = ':';
    PutTwoDigits(text + 14, value.minute);
    text[16] = ':';
    PutTwoDigits(text + 17, value.second);
    out.append(text, sizeof text);
    return;
  }
  AppendDateText(out, value);
  out += ' ';
  AppendPadded(out, value.hour, 2);
  out += ':';
  AppendPadded(out, value.minute, 2);
  out += ':';
  AppendPadded(out, value.second, 2);
}

std::string FormatDate(std::string_view text, std::string_view strDateFormat,
                       const Clock& clock) {
  return Trap("FormatDate", std::string(), [&]() -> std::string {
    if (text.size() != 5) {
      const auto value = ReadDateTime(text);
      return value ? ToDateText(*value) : std::string(text);
    }
    const LocalDateTime today = clock.Now();
    const bool day_first = strDateFormat == kDayMonthFormat;
    const int first = ReadPiece(text.substr(0, 2), day_first ? "day" : "month");
    const int second = ReadPiece(text.substr(3, 2), day_first ? "month" : "day");
    const int day = day_first ? first : second;
    const int month = day_first ? second : first;

    DateTimeValue date = CarriedDate(today.year, month, day);
    // A PBX clock a little fast may date a call up to one day ahead; beyond that the call was
    // in the year before (31/12 read on 1 January).
    const int64_t days_ahead = DaysFromCivil(date.year, date.month, date.day) -
                               DaysFromCivil(today.year, today.month, today.day);
    if (days_ahead > 1) date = CarriedDate(today.year - 1, month, day);
    return ToDateText(date);
  });
}

}  // namespace tollaven
