#pragma once

// The contract of Clock, written once and run against every implementation. Each
// implementation's test file instantiates it with a type that holds one:
//
//   struct Impl { SomeClock clock; };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ClockContract, Impl);

#include <gtest/gtest.h>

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

REGISTER_TYPED_TEST_SUITE_P(ClockContract, ShowsADateThatExistsAndATimeOfDay);

}  // namespace tollaven
