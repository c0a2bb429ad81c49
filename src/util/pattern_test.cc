/*
 * Exercises MatchesPattern through one parameterized check fed by three tables: single constructs,
 * file names and fixed-column record lines. Two separate tests cover what a table of true and
 * false cannot show: the cost of many stars and the error for an unclosed bracket.
 */
#include "util/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

struct PatternCase {
  const char* text;
  const char* pattern;
  bool matches;
};
// Gives a failing case a readable description in place of a dump of its bytes; GoogleTest finds it
// through the namespace of PatternCase.
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << Quoted(c.text) << (c.matches ? " matches " : " does not match ") << Quoted(c.pattern);
}

class PatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesWholeText) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
}

// In "[a-]" the hyphen has no character after it before the bracket closes, so it is no range and
// stands for itself. In "a**c" the second star simply replaces the first as the one to return to.
INSTANTIATE_TEST_SUITE_P(
    Constructs, PatternTest,
    testing::Values(
        // "?" is exactly one character.
        PatternCase{"a", "?", true}, PatternCase{"", "?", false}, PatternCase{"ab", "?", false},
        // "*" is any run, none included.
        PatternCase{"", "*", true}, PatternCase{"abc", "a*", true}, PatternCase{"abc", "*c", true},
        PatternCase{"abc", "a*b*c", true}, PatternCase{"ac", "a*b*c", false},
        PatternCase{"abc", "a**c", true},
        // "#" is one digit.
        PatternCase{"7", "#", true}, PatternCase{"x", "#", false}, PatternCase{"12", "#", false},
        // Bracket lists and ranges.
        PatternCase{"A", "[AT]", true}, PatternCase{"T", "[AT]", true},
        PatternCase{"t", "[AT]", false}, PatternCase{"5", "[0-9]", true},
        PatternCase{"a", "[0-9]", false}, PatternCase{"q", "[a-fq]", true},
        PatternCase{"-", "[a-]", true},
        // Every other character stands for itself, with case counting.
        PatternCase{"a&b/c:d e", "a&b/c:d e", true}, PatternCase{"ABC", "abc", false},
        // The whole text must match the whole pattern.
        PatternCase{"abcd", "abc", false}, PatternCase{"abc", "abcd", false},
        PatternCase{"xabc", "abc", false}));

// Trace of "12_med": "#" takes 1, "*" takes 2 and "_" matches, then "?" takes the m, which leaves
// only "ed" for "*med". In "12a_1.med" the first star takes "2a" and "?" takes the 1.
INSTANTIATE_TEST_SUITE_P(CaptureFileNames, PatternTest,
                         testing::Values(PatternCase{"7_cdr.med", "#*_?*med", true},
                                         PatternCase{"007_x_med", "#*_?*med", true},
                                         PatternCase{"12_amed", "#*_?*med", true},
                                         PatternCase{"12_med", "#*_?*med",
                                                     false},  // needs one character between
                                         PatternCase{"7_cdr.MED", "#*_?*med", false},
                                         PatternCase{"x7_cdr.med", "#*_?*med", false},
                                         PatternCase{"7cdr.med", "#*_?*med", false},
                                         PatternCase{"7_cdr.med.tmp", "#*_?*med", false},
                                         PatternCase{"12a_1.med", "#*_?*med", true}));

// Without a star each element consumes exactly one character, so blanks and column widths must
// agree: "1:234" fails on "##:##" at its second character.
INSTANTIATE_TEST_SUITE_P(
    TrunkLayouts, PatternTest,
    testing::Values(
        PatternCase{"N 001 00 T000123 A000456 14/02 09:05 00:01:30",
                    "? ### ## [AT]###### [AT]######*", true},
        PatternCase{"N 001 00 DN2011  T000123 14/02 09:05", "? ### ## ??????? [AT]######*", true},
        PatternCase{"N 001 00 T000123 DN2011  14/02", "? ### ## [AT]###### ???????*", true},
        PatternCase{"N 001 00 t000123 DN2011  14/02", "? ### ## [AT]###### ???????*", false},
        PatternCase{"N 001 00 T00012x DN2011  14/02", "? ### ## [AT]###### ???????*", false},
        PatternCase{"&00:12", "&##:##*", true}, PatternCase{"00:12", "&##:##*", false},
        PatternCase{"12:34", "##:##", true}, PatternCase{"1:234", "##:##", false}));

// The first match must fail after each star has been tried. Only the last star is ever widened,
// one character at a time through the 5000, so the walk stays short; retrying the earlier stars in
// combination would not finish in practical time.
TEST(PatternTest, LongRunsOfStarsDoNotBacktrackExponentially) {
  const std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "a*";
  EXPECT_FALSE(MatchesPattern(text, pattern + "b"));
  EXPECT_TRUE(MatchesPattern(text, pattern));
}

// The two patterns reach different checks. "[a" throws while a character is being compared; with
// an empty text the comparing loop never runs, so "*[a" throws in the check after the trailing
// stars.
TEST(PatternTest, UnclosedBracketIsAnError) {
  EXPECT_THROW(MatchesPattern("a", "[a"), Error);
  EXPECT_THROW(MatchesPattern("", "*[a"), Error);
}

}  // namespace
}  // namespace tollaven
