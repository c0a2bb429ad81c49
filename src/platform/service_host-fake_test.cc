#include "platform/service_host-fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service_host_contract.h"

namespace tollaven {
namespace {

struct FakeHosts {
  FakeServiceHost host;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, ServiceHostContract, FakeHosts);

// The host window's tests read what the service told its host from the fake: each report, in
// order and byte for byte.
TEST(FakeServiceHostTest, KeepsEveryReportInOrderAndByteForByte) {
  FakeServiceHost host;
  const std::vector<std::string> lines = {"Last pass: 3 calls", std::string("a\0b\r\n", 5), ""};
  host.ReportStarted(false);
  host.ReportStarted(true);
  for (const std::string& line : lines) host.ReportStatus(line);
  host.ReportStopped();
  EXPECT_EQ(host.reported, (std::vector<bool>{false, true}));
  EXPECT_EQ(host.statuses, lines);
  EXPECT_EQ(host.stops_reported, 1);
}

// A test makes registration, removal or the run fail and reads that each was asked once, with
// the reason the fake was given.
TEST(FakeServiceHostTest, AnswersEachRequestAsSetAndCountsIt) {
  FakeServiceHost host;
  EXPECT_TRUE(host.InstallService());
  host.install_result = false;
  host.remove_result = false;
  host.run_result = false;
  host.failure_reason = "access denied";
  EXPECT_FALSE(host.InstallService());
  EXPECT_FALSE(host.RemoveService());
  EXPECT_FALSE(host.RunService());
  EXPECT_EQ(host.FailureReason(), "access denied");
  EXPECT_EQ(host.installs, 2);
  EXPECT_EQ(host.removes, 1);
  EXPECT_EQ(host.runs, 1);
}

}  // namespace
}  // namespace tollaven
