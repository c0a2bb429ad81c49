#include "platform/event_loop-timers.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

// One round runs what is due by then, earliest first and ties in the order started; what a
// callback starts waits for the next round, what it cancels never runs, and a quit ends the
// round with the rest kept.
TEST(EventLoopTimersTest, ARoundRunsWhatIsDueInOrderAndWhatItsCallbacksChangeAfterwards) {
  EventLoopTimers timers;
  std::string ran;
  bool quit = false;
  timers.Start(1, 1000, 30, [&] { ran += "1"; });
  timers.Start(2, 1000, 10, [&] {
    ran += "2";
    timers.Start(5, 1010, -5, [&] { ran += "5"; });  // due at once, but in the next round
    timers.Cancel(4);
  });
  timers.Start(3, 1000, 10, [&] { ran += "3"; });
  timers.Start(4, 1000, 20, [&] { ran += "4"; });
  timers.Start(6, 1000, 500, [&] { ran += "6"; });
  ASSERT_FALSE(timers.empty());
  EXPECT_EQ(timers.earliest(), 1010);

  timers.RunDue(1030, quit);
  EXPECT_EQ(ran, "231");
  EXPECT_EQ(timers.earliest(), 1010);  // the one started in the round

  timers.Start(7, 1030, 0, [&] {
    ran += "7";
    quit = true;
  });
  timers.Start(8, 1030, 0, [&] { ran += "8"; });
  timers.RunDue(1030, quit);
  EXPECT_EQ(ran, "23157");  // the quit ended the round before 8

  quit = false;
  timers.Cancel(6);
  timers.Cancel(6);   // cancelled already
  timers.Cancel(99);  // never started
  timers.RunDue(2000, quit);
  EXPECT_EQ(ran, "231578");
  EXPECT_TRUE(timers.empty());
}

}  // namespace
}  // namespace tollaven
