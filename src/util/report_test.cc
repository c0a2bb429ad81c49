/*
 * Checks the reporting functions against a fake log that records entries. A typical test installs
 * the fake through ScopedEventLog, triggers reports directly or through a trap, then compares the
 * recorded entries in order. The fake is declared before the ScopedEventLog, so the previous log
 * is back in place before the fake is destroyed.
 */
#include "util/report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/event_log-fake.h"

namespace tollaven {
namespace {

TEST(ReportTest, LogEventJoinsLinesWithCrLfAndNarrowsTheType) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  LogEvent(2, 108, {"Error creating GUID."});
  // The empty middle message still gets its separators, which gives two CR LF pairs in a row.
  LogEvent(0, 110, {"a", "", "c"});
  // 65537 narrowed to 16 bits is 1, and an empty message list yields an empty text rather than no
  // entry.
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
  // With no procedure the label is dropped but the CR LF stays.
  ErrorHandler("no procedure", "");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0],
            (LoggedEvent{1, 109, "database is locked\r\nProcedure: tmrServiceProcess_Timer"}));
  EXPECT_EQ(log.entries[1], (LoggedEvent{1, 109, "no procedure\r\n"}));
}

// A trapping procedure returns its body's result, or reports what its body threw under its own
// name and returns its fallback; nothing leaves it.
TEST(ReportTest, ATrapReturnsTheResultOrReportsAndFallsBack) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  // The fallback fixes the result type, here int, and comes back only when the body throws.
  EXPECT_EQ(Trap("TimeToSec", 0, [] { return 90; }), 90);
  EXPECT_EQ(Trap("TimeToSec", 0, []() -> int { throw Error("bad time"); }), 0);
  // A standard exception that is not an Error is trapped too, since the boundary catches
  // std::exception.
  EXPECT_EQ(Trap("SecToTime", std::string("fallback"),
                 []() -> std::string { throw std::runtime_error("no memory"); }),
            "fallback");
  bool ran = false;
  // Without a fallback this picks the overload for bodies that return nothing.
  Trap("tmrServiceProcess_Timer", [&] { ran = true; });
  Trap("tmrServiceProcess_Timer", [] { throw Error("database is locked"); });
  EXPECT_TRUE(ran);
  // Three entries for five traps: the two bodies that ran to their end wrote none.
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{
                {1, 109, "bad time\r\nProcedure: TimeToSec"},
                {1, 109, "no memory\r\nProcedure: SecToTime"},
                {1, 109, "database is locked\r\nProcedure: tmrServiceProcess_Timer"}}));
}

// The general boundary hands what its body threw, as its description, to the procedure's own
// report and returns what that report gives; it writes no entry itself.
TEST(ReportTest, ATrapWithItsOwnReportHandsItTheDescriptionAndReturnsWhatItGives) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  std::vector<std::string> reports;
  // Returns int like the bodies below, because TrapWith returns either the body's result or the
  // report's, under the body's type.
  const auto report = [&](const char* error) {
    reports.emplace_back(error);
    return -1;
  };
  EXPECT_EQ(TrapWith(report, [] { return 7; }), 7);
  EXPECT_EQ(TrapWith(report, []() -> int { throw Error("port taken"); }), -1);
  bool ran = false;
  // Both callables return nothing here, so the report's effect shows only in the collected texts.
  TrapWith([&](const char* error) { reports.push_back(std::string("no result: ") + error); },
           [&] { ran = true; });
  TrapWith([&](const char* error) { reports.push_back(std::string("no result: ") + error); },
           [] { throw std::runtime_error("disk full"); });
  EXPECT_TRUE(ran);
  EXPECT_EQ(reports, (std::vector<std::string>{"port taken", "no result: disk full"}));
  EXPECT_TRUE(log.entries.empty());
}

TEST(ReportTest, WithoutALogEntriesAreDropped) {
  // Replaces whatever log is installed for the length of this test, so the result does not depend
  // on earlier state.
  ScopedEventLog none(nullptr);
  EXPECT_NO_THROW(ErrorHandler("lost", "Load"));
}

// A step's report writes each error's entry where it is trapped, in order among the other
// entries, and keeps it for the caller; taking another report's errors writes nothing again.
TEST(TrapReportTest, WritesEachEntryOnceWhereItIsTrappedAndKeepsIt) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  TrapReport step;
  EXPECT_TRUE(step.empty());
  EXPECT_EQ(step.FirstEntryText(), "");
  // Written past the report, so it appears in the log but is neither counted nor kept by the step.
  LogEvent(kTypeWarning, 111, {"set aside"});
  step.Report("first", "ProcessRecords", "site 7");
  // Passing a report as the first argument selects the overload that returns whether the body
  // completed: false here, true for the empty body after it.
  EXPECT_FALSE(Trap(&step, "tmrServiceProcess_Timer", [] { throw Error("second"); }));
  EXPECT_TRUE(Trap(&step, "tmrServiceProcess_Timer", [] {}));
  // With a null report the entry goes to the log alone, which is why the log holds four entries
  // while the step counts two.
  ReportTrapped(nullptr, "alone", "Load");
  EXPECT_EQ(log.entries,
            (std::vector<LoggedEvent>{{2, 111, "set aside"},
                                      {1, 109, "first\r\nProcedure: ProcessRecords"},
                                      {1, 109, "second\r\nProcedure: tmrServiceProcess_Timer"},
                                      {1, 109, "alone\r\nProcedure: Load"}}));
  EXPECT_EQ(step.count(), 2);
  EXPECT_EQ(step.FirstEntryText(), "first\r\nProcedure: ProcessRecords");
  ASSERT_EQ(step.errors().size(), 2u);
  EXPECT_EQ(step.errors()[0].subject, "site 7");
  // The trap boundary passes no subject, so the default empty one is kept.
  EXPECT_EQ(step.errors()[1].subject, "");
  EXPECT_EQ(step.errors()[1].EntryText(), "second\r\nProcedure: tmrServiceProcess_Timer");

  // The fifth entry comes from this Report call. Append then brings the count to 1 + 2 = 3 and
  // places the step's errors after the report's own, so "first" is at index 1.
  TrapReport pass;
  pass.Report("own", "tmrServiceProcess_Timer");
  pass.Append(step);
  EXPECT_EQ(pass.count(), 3);
  EXPECT_EQ(pass.errors()[1].description, "first");
  EXPECT_EQ(log.entries.size(), 5u) << "the errors taken in are not written again";
}

}  // namespace
}  // namespace tollaven
