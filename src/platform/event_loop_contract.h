#pragma once

// The contract of EventLoop, written once and run against the POSIX and the Windows loop. Each
// platform's test file instantiates it with a type that makes the loop:
//
//   struct Impl { EventLoop& loop(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, EventLoopContract, Impl);

#include <gtest/gtest.h>

#include <string>

#include "platform/event_loop.h"

namespace tollaven {

template <typename Impl>
class EventLoopContract : public testing::Test {
 protected:
  Impl impl_;
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, TimersFireOnceInTheOrderTheyFallDueAndACancelledOneNever) {
  EventLoop& loop = this->impl_.loop();
  std::string order;
  const int64_t started = loop.NowMs();
  int64_t ended = 0;
  loop.StartTimer(60, [&] {
    order += "c";
    ended = loop.NowMs();
    loop.Quit();
  });
  loop.StartTimer(20, [&] { order += "a"; });
  const EventLoop::Id cancelled = loop.StartTimer(30, [&] { order += "x"; });
  loop.StartTimer(40, [&] {
    order += "b";
    // A timer started by a callback, due at once: it runs, on a later round.
    loop.StartTimer(0, [&] { order += "0"; });
  });
  loop.StartTimer(10, [&, cancelled] { loop.CancelTimer(cancelled); });
  loop.Run([&] { loop.Quit(); });
  EXPECT_EQ(order, "ab0c");
  EXPECT_GE(ended - started, 60);
  EXPECT_LT(ended - started, 5000);
  loop.CancelTimer(cancelled);  // fired or cancelled ids are ignored
  loop.CancelTimer(12345);
}

REGISTER_TYPED_TEST_SUITE_P(EventLoopContract,
                            TimersFireOnceInTheOrderTheyFallDueAndACancelledOneNever);

}  // namespace tollaven
