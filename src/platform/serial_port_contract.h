#pragma once

// The contract of SerialPorts, written once and run against the POSIX and the Windows ports,
// each on a pseudo-terminal whose other end the test holds (on Windows, Wine's COM port linked
// to one). Each platform's test file instantiates it with:
//
//   struct Impl {
//     SerialPorts& ports();
//     EventLoop& loop();
//     // Makes the port; false with the reason where this machine can give none.
//     bool MakePort(std::string* reason);
//     std::string device() const;            // the port's name, for Open
//     std::string missing_device() const;    // a name no device has
//     void Feed(const std::string& bytes);   // written on the other end, as the PBX would
//     void HangUp();                         // the other end goes away (the cable pulled)
//     bool CanHangUp(std::string* reason);   // false with the reason where HangUp cannot be
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, SerialPortsContract, Impl);

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "platform/channel_test_support.h"
#include "platform/serial_port.h"

namespace tollaven {

template <typename Impl>
class SerialPortsContract : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (!impl_.MakePort(&reason)) GTEST_SKIP() << reason;
  }
  Impl impl_;
};

TYPED_TEST_SUITE_P(SerialPortsContract);

TYPED_TEST_P(SerialPortsContract, ReadsTheBytesAsTheyAreInBurstsAndPauses) {
  auto channel = this->impl_.ports().Open(this->impl_.device(), LineSettings{});
  size_t count = 0;
  char buffer[64];
  EXPECT_EQ(channel->Read(buffer, sizeof(buffer), &count), ByteChannel::ReadStatus::kNothing);
  // Raw: XON and XOFF, ^C, DEL and NUL are data, and no CR or LF is turned into another.
  const std::string bytes = testing_support::NumberedRecords(20000);
  std::string got;
  for (size_t at = 0; at < bytes.size(); at += 4000) {
    this->impl_.Feed(bytes.substr(at, 4000));
    const auto read = testing_support::ReadThroughLoop(
        this->impl_.loop(), *channel, std::min(bytes.size(), at + 4000) - got.size(), 10000);
    ASSERT_EQ(read.failure, "");
    got += read.bytes;
  }
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TYPED_TEST_P(SerialPortsContract, TheOtherEndGoingAwayEndsTheStreamOrFailsTheRead) {
  std::string reason;
  if (!this->impl_.CanHangUp(&reason)) GTEST_SKIP() << reason;
  auto channel = this->impl_.ports().Open(this->impl_.device(), LineSettings{});
  this->impl_.Feed("N 1\r\n");
  const auto first = testing_support::ReadThroughLoop(this->impl_.loop(), *channel, 5, 10000);
  EXPECT_EQ(first.bytes, "N 1\r\n");
  this->impl_.HangUp();
  const auto rest = testing_support::ReadThroughLoop(this->impl_.loop(), *channel, 1, 10000);
  EXPECT_EQ(rest.bytes, "");
  EXPECT_TRUE(rest.closed || !rest.failure.empty()) << "no end seen within 10 s";
  if (!rest.failure.empty()) {
    EXPECT_EQ(rest.failure.rfind("could not read from " + this->impl_.device() + ": ", 0), 0u)
        << rest.failure;
  }
}

// A pseudo-terminal holds 8 data bits without parity whatever it is asked, as a device that
// lacks a setting does: reading the settings back turns that into an error with the cause.
TYPED_TEST_P(SerialPortsContract, RefusesADeviceThatDoesNotTakeTheSettingsAndAMissingOne) {
  try {
    this->impl_.ports().Open(this->impl_.device(), {9600, 7, Parity::kEven, 1, FlowControl::kNone});
    FAIL() << "7E1 taken by a pseudo-terminal";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "the line settings were not taken by " + this->impl_.device() +
                                         " (asked for 7E1, it holds 8N1)");
  }
  const std::string missing = this->impl_.missing_device();
  try {
    this->impl_.ports().Open(missing, LineSettings{});
    FAIL() << "opened " << missing;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not open " + missing + ": ", 0), 0u) << e.what();
  }
}

REGISTER_TYPED_TEST_SUITE_P(SerialPortsContract, ReadsTheBytesAsTheyAreInBurstsAndPauses,
                            TheOtherEndGoingAwayEndsTheStreamOrFailsTheRead,
                            RefusesADeviceThatDoesNotTakeTheSettingsAndAMissingOne);

}  // namespace tollaven
