/*
 * Runs CheckRecordPattern against the real PCRE2 engine, one table row a case. A row expects
 * either an exact error text or an exact list of warnings. The error texts contain PCRE2's own
 * wording and offsets, so a library that words them differently would fail these rows.
 */
#include "service/record_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/regexp-pcre2.h"

namespace tollaven {
namespace {

struct PatternCase {
  const char* name;
  RecordPatternSettings pattern;
  const char* error;  // the start's error; empty when the pattern compiles
  // Compared only when error is empty, since a failing check returns no list.
  std::vector<std::string> warnings;
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class CheckRecordPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(CheckRecordPatternTest, CompilesTheJoinedPatternAndWarnsOfCommentsInValues) {
  Pcre2RegExp engine;
  // The switches are set before the check because the pattern is compiled with them as they stand.
  engine.SetGlobal(true);
  engine.SetIgnoreCase(true);
  engine.SetMultiline(true);
  const PatternCase& c = GetParam();
  if (*c.error != '\0') {
    try {
      CheckRecordPattern(engine, c.pattern);
      // Reached when the check did not throw; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    return;
  }
  EXPECT_EQ(CheckRecordPattern(engine, c.pattern), c.warnings);
}

// The shipped pattern opens a group in one value and closes it in the next, so the values compile
// joined but not singly. In AnErrorAtTheEnd RegExp1 has 5 characters and CR LF adds 2, so RegExp2
// starts at 7 and joined offset 11 is its offset 4, just past its end. The long comment is cut
// after 40 characters, counted from the ";". In the last row one ";" has no blank before it, one
// is followed by a backslash and one ends the value, so none gives a warning.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CheckRecordPatternTest,
    testing::Values(
        PatternCase{
            "TheShippedOne",
            {"^[NSXELBA] \\d{3} \\d{2} .*(?:", "[ ]+\\d\\d \\d{5}.*)?(?:", "&\\d\\d:\\d\\d.*)?"},
            "",
            {}},
        PatternCase{"AnErrorInRegExp1",
                    {"^[NSXELBA", "", ""},
                    "The record pattern does not compile: missing terminating ] for character "
                    "class at offset 9, in RegExp1 at offset 9",
                    {}},
        // The offset counts the CR LF that joins the values.
        PatternCase{"AnErrorInRegExp2",
                    {"^N .*(?:", "[ ]+\\d{5,1}", ")?"},
                    "The record pattern does not compile: numbers out of order in {} quantifier at "
                    "offset 20, in RegExp2 at offset 10",
                    {}},
        PatternCase{"AnErrorAtTheEnd",
                    {"^N .*", "(?:x", ""},
                    "The record pattern does not compile: missing closing parenthesis at offset "
                    "11, in RegExp2 at offset 4",
                    {}},
        PatternCase{"ACommentAfterAValue",
                    {"^[NSXELBA] \\d{3} .*(?:", "[ ]+\\d\\d \\d{5}.*)? ; the second line", ""},
                    "",
                    {"RegExp2 contains \"; the second line\"; a ; inside a value belongs to the "
                     "value"}},
        PatternCase{"ALongCommentIsCut",
                    {"^N .* ;   this comment runs on and on well past forty characters", "", ""},
                    "",
                    {"RegExp1 contains \";   this comment runs on and on well pas...\"; a ; "
                     "inside a value belongs to the value"}},
        // A ";" that reads as part of the pattern is not a comment.
        PatternCase{"ASemicolonInThePattern", {"^N [;] .* ;\\d+ ;", "", ""}, "", {}}),
    [](const testing::TestParamInfo<PatternCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tollaven
