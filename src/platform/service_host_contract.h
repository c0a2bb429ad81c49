#pragma once

// The contract of ServiceHost outside a run as the service, written once and run against
// every implementation: systemd's, the Windows service control manager's and the fake. Each
// implementation's test file instantiates it with a type that holds one:
//
//   struct Impl { SomeServiceHost host; };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ServiceHostContract, Impl);
//
// Registration and the run itself change the machine and stay in the end-to-end tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/service_host.h"

namespace tollaven {

template <typename Impl>
class ServiceHostContract : public testing::Test {
 protected:
  ServiceHost& host() { return impl_.host; }

  Impl impl_;
};

TYPED_TEST_SUITE_P(ServiceHostContract);

// The status line is the summary of a pass, which names files of the data folder: whatever
// bytes it holds, the report takes it and never throws.
TYPED_TEST_P(ServiceHostContract, AStatusLineOfAnyBytesIsTakenWithoutThrowing) {
  const std::string lines[] = {
      "",
      "Last pass: 3 calls, 0 set aside",
      "two\nlines\r\n",
      "Last pass\nREADY=1\nSTOPPING=1",
      "caf\xE9 \xC3",
      std::string(4000, 'x'),
      std::string("a\0b", 3),
  };
  for (const std::string& line : lines) {
    EXPECT_NO_THROW(this->host().ReportStatus(line)) << line;
  }
}

// Before any registration or removal there is no failure to tell, and a process that never ran
// as the service reports its stop without throwing.
TYPED_TEST_P(ServiceHostContract, OutsideTheServiceNothingFailedAndTheStopReportsQuietly) {
  EXPECT_EQ(this->host().FailureReason(), "");
  EXPECT_NO_THROW(this->host().ReportStopped());
  EXPECT_EQ(this->host().FailureReason(), "");
}

REGISTER_TYPED_TEST_SUITE_P(ServiceHostContract, AStatusLineOfAnyBytesIsTakenWithoutThrowing,
                            OutsideTheServiceNothingFailedAndTheStopReportsQuietly);

}  // namespace tollaven
