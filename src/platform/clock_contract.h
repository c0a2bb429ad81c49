#pragma once

// The contract of Clock, written once and run against every implementation. Each
// implementation's test file instantiates it with a type that holds one:
//
//   struct Impl { SomeClock clock; };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ClockContract, Impl);

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"

namespace tollaven {

template <typename Impl>
class ClockContract : public testing::Test {
 protected:
  Impl impl_;
};

TYPED_TEST_SUITE_P(ClockContract);

// A calendar date that exists and a time of day on a 24-hour clock, as the export's file names
// and lines take it without checking.
TYPED_TEST_P(ClockContract, ShowsADateThatExistsAndATimeOfDay) {
  const LocalDateTime now = this->impl_.clock.Now();
  EXPECT_GE(now.year, 2000);
  EXPECT_LE(now.year, 9999);
  ASSERT_GE(now.month, 1);
  ASSERT_LE(now.month, 12);
  const bool leap = (now.year % 4 == 0 && now.year % 100 != 0) || now.year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, days[now.month - 1]);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  EXPECT_LE(now.second, 59);
}

// The Unix time is the moment the wall clock shows, in milliseconds: read as if it were UTC,
// the wall clock differs from it by a time zone's offset at most (UTC-12 to UTC+14), and it
// never goes back.
TYPED_TEST_P(ClockContract, TheUnixTimeInMillisecondsIsTheMomentTheWallClockShows) {
  const int64_t before = this->impl_.clock.UnixTimeMs();
  const LocalDateTime now = this->impl_.clock.Now();
  const int64_t after = this->impl_.clock.UnixTimeMs();
  EXPECT_LE(before, after);
  // Days since 1970-01-01 of the civil date (proleptic Gregorian).
  const int64_t y = now.month <= 2 ? now.year - 1 : now.year;
  const int64_t era = y / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (now.month + (now.month > 2 ? -3 : 9)) + 2) / 5 + now.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t days = era * 146097 + day_of_era - 719468;
  const int64_t wall_ms =
      ((days * 24 + now.hour) * 60 + now.minute) * 60000 + int64_t{now.second} * 1000;
  constexpr int64_t kHourMs = 3600 * 1000;
  EXPECT_GE(wall_ms, before - 12 * kHourMs - 1000) << before;
  EXPECT_LE(wall_ms, after + 14 * kHourMs + 1000) << after;
}

REGISTER_TYPED_TEST_SUITE_P(ClockContract, ShowsADateThatExistsAndATimeOfDay,
                            TheUnixTimeInMillisecondsIsTheMomentTheWallClockShows);

}  // namespace tollaven
