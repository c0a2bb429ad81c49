/*
 * Pins down the texts built from a pass (the JSON status file, the status line, the debug summary
 * and the metrics) and the path of the status file. Several tests take the sample record from
 * APass, change the fields they are about and compare the wording, so a changed key, plural or
 * order of parts shows up here. The metrics tests carry state from step to step: passes are added
 * to a PassMetrics, its totals go through StatusFileText and ReadFlatJsonObject into a map, and a
 * second PassMetrics restores them before its own first Add.
 */
#include "service/pass_status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/file_system-fake.h"
#include "util/json_text.h"

namespace tollaven {
namespace {

// A pass without errors that ends 1234 ms after its start, at 1387703761234 ms, which the metrics
// tests expect as 1387703761.234 seconds. The counts not set here keep their defaults.
PassRecord APass() {
  PassRecord p;
  p.start = {2013, 12, 22, 10, 21, 0};
  p.start_unix_ms = 1387703760000;
  p.duration_ms = 1234;
  // The order matters: first the capture files read, then the records staged, as the expected
  // texts below show.
  p.captured = {3, 14};
  p.exported.lines_exported = 13;
  p.exported.files_written = 2;
  p.exported.rows_deleted = 14;
  p.exported.records_set_aside = 1;
  p.rows_left = 2;
  p.groups_waiting = 1;
  p.old_files_removed = 4;
  return p;
}

TEST(PassStatusTest, TheStatusFileHoldsThePassAsJson) {
  PassRecord p = APass();
  p.captured.files_without_records = 2;
  p.captured.files_set_aside = 1;
  p.captured.unmatched_lines = 4;
  p.errors = 2;
  // The lone 0xE9 byte is not valid UTF-8, and the CR LF has to be escaped in JSON. Reading the
  // file back must give the same bytes, so the text may be neither converted nor cut at the line
  // end.
  p.first_error = std::string("could not read 7_caf") + '\xE9' + ".med\r\nProcedure: X";
  std::map<std::string, std::string> v;
  ASSERT_TRUE(ReadFlatJsonObject(StatusFileText(p), v)) << StatusFileText(p);
  // Comparing the whole map also catches a missing key or one too many; no totals were passed, so
  // no "total_" key may appear.
  EXPECT_EQ(v, (std::map<std::string, std::string>{{"start", "2013-12-22 10:21:00"},
                                                   {"start_unix_ms", "1387703760000"},
                                                   {"duration_ms", "1234"},
                                                   {"capture_files_read", "3"},
                                                   {"records_staged", "14"},
                                                   {"lines_exported", "13"},
                                                   {"export_files_written", "2"},
                                                   {"rows_deleted", "14"},
                                                   {"rows_left_staged", "2"},
                                                   {"groups_waiting", "1"},
                                                   {"records_set_aside", "1"},
                                                   {"capture_files_without_records", "2"},
                                                   {"capture_files_set_aside", "1"},
                                                   {"unmatched_lines", "4"},
                                                   {"old_files_removed", "4"},
                                                   {"errors", "2"},
                                                   {"first_error", p.first_error}}));
  p.rows_left = -1;
  p.groups_waiting = -1;
  ASSERT_TRUE(ReadFlatJsonObject(StatusFileText(p), v));
  EXPECT_EQ(v.at("rows_left_staged"), "null");
  EXPECT_EQ(v.at("groups_waiting"), "null");
}

TEST(PassStatusTest, TheStatusLineSummarisesThePassOnOneLine) {
  PassRecord p = APass();
  EXPECT_EQ(StatusLine(p),
            "Last pass 10:21:00: 3 capture files, 14 records staged, 13 lines exported, 1 set "
            "aside, no error");
  p.errors = 1;
  p.first_error = "database is locked\r\nProcedure: ProcessRecords";
  // The search stops at the first "aside, ", which ends the count of records set aside, so the
  // comparison covers what follows it. A single error is given without "the first".
  EXPECT_EQ(StatusLine(p).substr(StatusLine(p).find("aside, ")),
            "aside, 1 error: database is locked / Procedure: ProcessRecords");
  // A CR LF becomes " / ", as above, while a lone LF or CR becomes one space.
  p.errors = 3;
  p.first_error = "a\nb\rc";
  EXPECT_EQ(StatusLine(p).substr(StatusLine(p).find("aside, ")),
            "aside, 3 errors, the first: a b c");
  // first_error still holds its old text; the error count decides, so the line ends in "no error".
  p.errors = 0;
  p.captured.files_set_aside = 2;
  EXPECT_EQ(StatusLine(p).substr(StatusLine(p).find("aside, ")),
            "aside, 2 capture files set aside whole, no error");
}

// What a debug run prints: the counts in order, and where the rows left could not be counted,
// why.
struct SummaryCase {
  // Also becomes part of the test's name, so keep it to letters and digits and different from case
  // to case.
  const char* name;
  bool export_ran;
  // -1 where there is no count, either because the export did not run or because counting failed.
  int64_t rows_counted;
  const char* count_failure;
  std::string rows_left;  // the summary's text between the rows deleted and the records set aside
};
// GoogleTest finds this overload through the namespace of SummaryCase and prints the name instead
// of the raw bytes of the struct.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class PassSummaryTest : public testing::TestWithParam<SummaryCase> {};

TEST_P(PassSummaryTest, GivesEveryCountOrWhyItIsMissing) {
  const SummaryCase& c = GetParam();
  PassReport counts;
  counts.captured = {3, 14};
  counts.exported.lines_exported = 13;
  counts.exported.files_written = 2;
  // 12 and not the 14 staged, so a summary that mixed up the two counts would fail.
  counts.exported.rows_deleted = 12;
  counts.exported.records_set_aside = 1;
  counts.export_ran = c.export_ran;
  counts.rows_counted = c.rows_counted;
  counts.count_failure = c.count_failure;
  EXPECT_EQ(PassSummary(counts),
            "Pass: 3 capture files read, 14 records staged, 13 lines exported, 2 export files "
            "written, 12 rows deleted, " +
                c.rows_left + ", 1 record set aside");
}

// With a retention the summary also says how many old files of the backup and reject folders
// the pass removed.
TEST(PassStatusTest, TheSummaryCountsOldFilesRemovedWhenARetentionIsSet) {
  PassReport counts;
  counts.export_ran = true;
  counts.rows_counted = 0;
  EXPECT_TRUE(PassSummary(counts).ends_with(", 0 records set aside")) << PassSummary(counts);
  // Without a retention the summary says nothing of old files; with one it gives the count even
  // when it is 0.
  counts.retention = true;
  EXPECT_TRUE(PassSummary(counts).ends_with(", 0 records set aside, 0 old files removed"))
      << PassSummary(counts);
  counts.old_files_removed = 1;
  EXPECT_TRUE(PassSummary(counts).ends_with(", 0 records set aside, 1 old file removed"))
      << PassSummary(counts);
}

// Both cases without a count carry -1, and export_ran decides the reason given: the fixed text
// when the export did not run, otherwise count_failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassSummaryTest,
    testing::Values(SummaryCase{"Counted", true, 2, "", "2 rows left staged"},
                    SummaryCase{"One", true, 1, "", "1 row left staged"},
                    SummaryCase{"NoneLeft", true, 0, "", "0 rows left staged"},
                    SummaryCase{"EndedBeforeTheExport", false, -1, "",
                                "rows left staged not counted (the pass ended before the export)"},
                    SummaryCase{"CountFailed", true, -1, "count: no such table: cdr",
                                "rows left staged not counted (count: no such table: cdr)"}),
    [](const testing::TestParamInfo<SummaryCase>& p) { return std::string(p.param.name); });

// A plain TEST may share the fixture's name because the parameterised cases run under the suite
// name "Cases/PassSummaryTest".
TEST(PassSummaryTest, SaysWhatOfTheCaptureFilesWasSetAside) {
  PassReport counts;
  counts.captured = {1, 0};
  // Both extra parts appear because their counts are above zero; the cases above leave them at
  // zero and expect neither.
  counts.captured.files_set_aside = 1;
  counts.captured.unmatched_lines = 3;
  counts.export_ran = true;
  counts.rows_counted = 0;
  EXPECT_EQ(PassSummary(counts),
            "Pass: 1 capture file read, 0 records staged, 0 lines exported, 0 export files "
            "written, 0 rows deleted, 0 rows left staged, 0 records set aside, 3 lines not "
            "matched by the record pattern set aside, 1 capture file set aside whole (no record "
            "matched the record pattern)");
}

// The counters go on from the totals an earlier process left in the status file: what one
// process writes, the next restores, and a value that is no count leaves its counter alone.
TEST(PassStatusTest, CountersGoOnFromTheTotalsOfTheStatusFile) {
  PassMetrics first;
  first.Add(APass());
  std::map<std::string, std::string> status;
  // Add came first, so the totals written already include the pass that the file describes.
  ASSERT_TRUE(ReadFlatJsonObject(StatusFileText(APass(), &first), status));
  EXPECT_EQ(status.at("total_passes"), "1");
  EXPECT_EQ(status.at("total_records_staged"), "14");
  EXPECT_EQ(status.at("total_unmatched_lines"), "0");

  // Starts with digits but is no number as a whole: had the 12 been taken, the total below would
  // be 25 instead of 13.
  status["total_lines_exported"] = "12x";
  status.erase("total_export_files");
  PassMetrics second;
  // Restore sets counters, so it comes before Add, whose counts it would otherwise overwrite.
  second.Restore(status);
  PassRecord p = APass();
  p.captured.unmatched_lines = 5;
  second.Add(p);
  std::map<std::string, std::string> after;
  ASSERT_TRUE(ReadFlatJsonObject(StatusFileText(p, &second), after));
  // Restored plus added: 1 + 1 passes, 14 + 14 records staged, 1 + 1 set aside, 3 + 3 files read
  // and 0 + 5 unmatched lines.
  EXPECT_EQ(after.at("total_passes"), "2");
  EXPECT_EQ(after.at("total_records_staged"), "28");
  EXPECT_EQ(after.at("total_records_set_aside"), "2");
  EXPECT_EQ(after.at("total_capture_files_read"), "6");
  EXPECT_EQ(after.at("total_unmatched_lines"), "5");
  EXPECT_EQ(after.at("total_lines_exported"), "13") << "not a count: from 0";
  EXPECT_EQ(after.at("total_export_files"), "2") << "missing: from 0";
  const std::string text = second.Text();
  // The line feed in front ties the match to the start of a line, so the HELP and TYPE lines,
  // which begin with "#", cannot satisfy it.
  EXPECT_NE(text.find("\ntollaven_passes_total 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntollaven_unmatched_lines_total 5\n"), std::string::npos) << text;
}

TEST(PassStatusTest, MetricsCountSinceTheStartAndTheLastSuccessStaysPut) {
  PassMetrics m;
  PassRecord good = APass();
  m.Add(good);
  PassRecord failed = APass();
  failed.start_unix_ms += 60000;
  failed.errors = 2;
  // groups_waiting keeps its 1, which shows that an unknown row count removes its own sample and
  // leaves the other gauge.
  failed.rows_left = -1;
  m.Add(failed);
  const std::string text = m.Text();
  // Returns the value of a sample, or "absent". The 2 skips the line feed and the space around the
  // name: with the line feed at 100 and a name of 21 characters the value starts at 123 and runs
  // to the next line feed.
  const auto sample = [&text](const std::string& name) {
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos
               ? std::string("absent")
               : text.substr(at + name.size() + 2, text.find('\n', at + 1) - at - name.size() - 2);
  };
  EXPECT_EQ(sample("tollaven_passes_total"), "2");
  EXPECT_EQ(sample("tollaven_pass_errors_total"), "2");
  EXPECT_EQ(sample("tollaven_records_staged_total"), "28");
  EXPECT_EQ(sample("tollaven_lines_exported_total"), "26");
  EXPECT_EQ(sample("tollaven_records_set_aside_total"), "2");
  EXPECT_EQ(sample("tollaven_export_files_total"), "4");
  // End of the failed pass: 1387703760000 + 60000 + 1234 ms. The last success below stays at the
  // end of the first pass, 60 seconds earlier.
  EXPECT_EQ(sample("tollaven_last_pass_timestamp_seconds"), "1387703821.234");
  EXPECT_EQ(sample("tollaven_last_success_timestamp_seconds"), "1387703761.234");
  EXPECT_EQ(sample("tollaven_last_pass_duration_seconds"), "1.234");
  EXPECT_EQ(sample("tollaven_rows_staged"), "absent");
  EXPECT_EQ(sample("tollaven_groups_waiting"), "1");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The TYPE line stays even when the sample is left out.
  EXPECT_NE(text.find("# TYPE tollaven_rows_staged gauge\n"), std::string::npos);
}

// A pass whose own trace could not be written (its status file, say) is no success: its
// error counts and the last success stays the one before.
TEST(PassStatusTest, AnErrorAfterThePassTakesItsSuccessBack) {
  PassMetrics m;
  m.Add(APass());
  PassRecord second = APass();
  second.start_unix_ms += 60000;
  m.Add(second);
  // Add has just recorded the second pass as a success ending at 1387703821.234; this call must
  // put back the end of the pass before it.
  m.AddErrors(1);
  // Zero errors change nothing: the total stays 1.
  m.AddErrors(0);
  const std::string text = m.Text();
  EXPECT_NE(text.find("\ntollaven_pass_errors_total 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntollaven_last_success_timestamp_seconds 1387703761.234\n"),
            std::string::npos)
      << text;
  // The time of the last pass is not taken back, since the pass did run.
  EXPECT_NE(text.find("\ntollaven_last_pass_timestamp_seconds 1387703821.234\n"), std::string::npos)
      << text;
}

TEST(PassStatusTest, TheStatusFileLiesBesideTheDatabase) {
  FakeFileSystem fs;
  // An absolute database path decides the folder alone; the executable's folder plays no part.
  EXPECT_EQ(StatusFilePath(fs, "Database=/var/lib/tollaven/tollaven.dat", "/opt/tollaven"),
            "/var/lib/tollaven/tollaven.status");
#ifndef _WIN32  // a relative Database joins the folder with the platform's separator
  // A relative path counts from the executable's folder, and its own subfolder is kept.
  EXPECT_EQ(StatusFilePath(fs, "Database=db/staging.dat", "/opt/tollaven"),
            "/opt/tollaven/db/tollaven.status");
#endif
  // With no Database key the executable's folder is used.
  EXPECT_EQ(StatusFilePath(fs, "NoTXN=1", "/opt/tollaven"), "/opt/tollaven/tollaven.status");
}

}  // namespace
}  // namespace tollaven
