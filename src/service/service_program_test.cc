/*
 * Runs RunServiceProgram on the fixture's fakes and checks how it ends: the exit status, the
 * report of the stop and what reaches the event log. A composition that works leads to one
 * reported stop whatever status the window gives, while one that throws leads to none.
 */
#include "service/service_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/env.h"
#include "platform/event_log-fake.h"
#include "service/frm_service_test_support.h"

namespace tollaven {
namespace {

// The fixture's fakes as a composition, owned by the fixture.
class BorrowedEnv : public PlatformEnv {
 public:
  explicit BorrowedEnv(Env& env) : env_(env) {}
  Env& env() override { return env_; }

 private:
  // A reference, because RunServiceProgram destroys the BorrowedEnv before it returns and the
  // fakes must still be there for the assertions that follow.
  Env& env_;
};

class RunServiceProgramTest : public testing_support::FakeEnvTest {};

TEST_F(RunServiceProgramTest, RunsTheWindowOnTheCompositionAndThenReportsTheStopOnce) {
  EXPECT_EQ(RunServiceProgram([this] { return std::make_unique<BorrowedEnv>(env); }, {"--version"}),
            0);
  EXPECT_EQ(window.printed.size(), 1u);
  EXPECT_EQ(host.stops_reported, 1);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(RunServiceProgramTest, AFailedStartIsTheWindowsStatusAndStillReportsTheStop) {
  // No settings file: the start fails with the settings' status.
  EXPECT_EQ(RunServiceProgram([this] { return std::make_unique<BorrowedEnv>(env); }, {"--debug"}),
            78);
  EXPECT_EQ(host.stops_reported, 1);
}

TEST_F(RunServiceProgramTest, ACompositionThatFailsIsTheLoadHandlersErrorAndReportsNoStop) {
  const int status = RunServiceProgram(
      []() -> std::unique_ptr<PlatformEnv> { throw Error("cannot read the executable's path"); },
      {"--version"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(
      log.entries,
      (std::vector<LoggedEvent>{{1, 109, "cannot read the executable's path\r\nProcedure: Load"}}));
  // The exception leaves the trapped lambda before the window is made, so ReportStopped is not
  // reached.
  EXPECT_EQ(host.stops_reported, 0);
}

}  // namespace
}  // namespace tollaven
