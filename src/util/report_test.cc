#include "util/report.h"

#include <gtest/gtest.h>

#include "platform/event_log-fake.h"

namespace tollaven {
namespace {

TEST(ReportTest, LogEventJoinsLinesWithCrLfAndNarrowsTheType) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  LogEvent(2, 108, {"Error creating GUID."});
  LogEvent(0, 110, {"a", "", "c"});
  LogEvent(65536 + 1, 109, {});
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0], (LoggedEvent{2, 108, "Error creating GUID."}));
  EXPECT_EQ(log.entries[1], (LoggedEvent{0, 110, "a\r\n\r\nc"}));
  EXPECT_EQ(log.entries[2], (LoggedEvent{1, 109, ""}));
}

TEST(ReportTest, ErrorHandlerWritesDescriptionAndProcedure) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  ErrorHandler("database is locked", "tmrServiceProcess_Timer");
  ErrorHandler("no procedure", "");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0],
            (LoggedEvent{1, 109, "database is locked\r\nProcedure: tmrServiceProcess_Timer"}));
  EXPECT_EQ(log.entries[1], (LoggedEvent{1, 109, "no procedure\r\n"}));
}

TEST(ReportTest, WithoutALogEntriesAreDropped) {
  ScopedEventLog none(nullptr);
  EXPECT_NO_THROW(ErrorHandler("lost", "Load"));
}

}  // namespace
}  // namespace tollaven
