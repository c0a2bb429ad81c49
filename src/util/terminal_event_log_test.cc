#include "util/terminal_event_log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window-fake.h"
#include "util/report.h"

namespace tollaven {
namespace {

TEST(TerminalEventLogTest, WritesEachEntryOnTheErrorStreamWithItsIdAndType) {
  FakeWindow window;
  TerminalEventLog log(window);
  log.WriteEventLog(kTypeError, 109, "Database locked\r\nProcedure: ProcessRecords");
  log.WriteEventLog(kTypeWarning, 112, "Unknown key Intervall");
  ASSERT_EQ(window.printed_errors.size(), 2u);
  EXPECT_EQ(window.printed_errors[0].rfind("Event 109 (", 0), 0u) << window.printed_errors[0];
  EXPECT_NE(window.printed_errors[0].find("Database locked"), std::string::npos);
  EXPECT_NE(window.printed_errors[0].find("Procedure: ProcessRecords"), std::string::npos);
  EXPECT_EQ(window.printed_errors[1].rfind("Event 112 (", 0), 0u) << window.printed_errors[1];
  EXPECT_TRUE(window.printed.empty()) << "entries never go to standard output";
}

// A terminal that is gone must not end the process that reports to it.
class ClosedWindow : public FakeWindow {
 public:
  void PrintErrorLine(const std::string& /*text*/) override {
    throw std::runtime_error("standard error closed");
  }
};

TEST(TerminalEventLogTest, AWindowThatFailsIsNotReportedAgain) {
  ClosedWindow window;
  TerminalEventLog log(window);
  log.WriteEventLog(kTypeError, 109, "anything");  // noexcept: a throw here would terminate
  SUCCEED();
}

}  // namespace
}  // namespace tollaven
