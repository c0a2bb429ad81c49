#include "platform/regexp-pcre2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace tollaven {
namespace {

// The engine as the service sets it up: global, ignore case, multi-line.
class Pcre2RegExpTest : public testing::Test {
 protected:
  Pcre2RegExpTest() {
    engine.SetGlobal(true);
    engine.SetIgnoreCase(true);
    engine.SetMultiline(true);
  }
  std::vector<std::string> Matches(const std::string& pattern, const std::string& text) {
    engine.SetPattern(pattern);
    std::vector<RegExpMatch> found;
    engine.Execute(text, found);
    std::vector<std::string> out;
    for (const RegExpMatch& m : found) out.push_back(text.substr(m.offset, m.length));
    return out;
  }
  std::string ErrorOf(const std::string& pattern, const std::string& text) {
    try {
      Matches(pattern, text);
    } catch (const Error& e) {
      return e.what();
    }
    // Matches no expected message, so a pattern that wrongly succeeds fails the comparison.
    return "(no error)";
  }
  using Strings = std::vector<std::string>;
  Pcre2RegExp engine;
};

TEST_F(Pcre2RegExpTest, FindsEveryRecordOfACaptureText) {
  const std::string text =
      "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
      "   00 00012 0000 000\r\n"
      "&00:05\r\n"
      "garbage line\r\n"
      "l 004 00 DN2013  DN2014  14/02 10:00 00:00:45\r\n";
  // A record is one line, then optionally an indented line of digits and a "&" line. "." stops
  // before CR, so the last line end stays outside the match. "garbage line" is left out because
  // "g" is not in the class in either case.
  const std::string pattern =
      "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ ]+\\d\\d \\d{5}.*)?(?:\r\n&\\d\\d:\\d\\d.*)?";
  EXPECT_EQ(Matches(pattern, text),
            (Strings{"N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n"
                     "   00 00012 0000 000\r\n&00:05",
                     "l 004 00 DN2013  DN2014  14/02 10:00 00:00:45"}));  // case ignored
}

// A text searched a piece at a time gives the matches of one search, whatever the pieces' size:
// a piece ends where its last match ends, and an empty match is not found twice.
TEST_F(Pcre2RegExpTest, PiecesGiveTheMatchesOfOneSearch) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
  };
  const Case cases[] = {
      {"records", "^[NS] \\d.*(?:\r\n&.*)?", "N 1\r\n&a\r\nx\r\nS 2\r\nN 3\r\n&b\r\nN 4"},
      {"empty matches", "x*", "axxbxc"},
      {"a match at the end", "b$", "ab\r\nab"},
      {"none", "z", "abc"},
  };
  for (const Case& c : cases) {
    engine.SetPattern(c.pattern);
    std::vector<RegExpMatch> whole;
    engine.Execute(c.text, whole);
    for (const size_t most : {size_t{1}, size_t{2}, size_t{3}, size_t{100}}) {
      std::vector<RegExpMatch> pieces;
      std::vector<RegExpMatch> piece;
      size_t next = 0;
      while (next <= c.text.size()) {
        next = engine.ExecuteFrom(c.text, next, most, piece);
        EXPECT_LE(piece.size(), most);
        pieces.insert(pieces.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(next, c.text.size() + 1);
      ASSERT_EQ(pieces.size(), whole.size()) << c.name << ", " << most << " a piece";
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].offset, whole[i].offset) << c.name << ", match " << i;
        EXPECT_EQ(pieces[i].length, whole[i].length) << c.name << ", match " << i;
      }
    }
  }
}

TEST_F(Pcre2RegExpTest, LinesEndAtCrLfAtLfAndAtALoneCr) {
  EXPECT_EQ(Matches("^\\w+$", "ab\r\ncd\ref\ngh"), (Strings{"ab", "cd", "ef", "gh"}));
  EXPECT_EQ(Matches("^.", "a\rb\nc\r\nd"), (Strings{"a", "b", "c", "d"}));
  // "." stops at every line end.
  EXPECT_EQ(Matches("x.*", "x1\rx2\nx3"), (Strings{"x1", "x2", "x3"}));
}

TEST_F(Pcre2RegExpTest, SwitchesTakeEffect) {
  engine.SetIgnoreCase(false);
  EXPECT_EQ(Matches("n \\d", "n 1 N 2"), (Strings{"n 1"}));
  engine.SetMultiline(false);
  EXPECT_EQ(Matches("^\\w", "a\r\nb"), (Strings{"a"}));
  // Multi-line is on again below, so "b" would match too; it is missing only because the search
  // stops at the first match. The same pattern text under changed switches also shows that no
  // stale compiled pattern is used.
  engine.SetGlobal(false);
  engine.SetMultiline(true);
  EXPECT_EQ(Matches("^\\w", "a\r\nb"), (Strings{"a"}));
}

TEST_F(Pcre2RegExpTest, EcmaScriptForms) {
  EXPECT_EQ(Matches("\\u0041\\x42", "xABy"), (Strings{"AB"}));  // \u and \x escapes
  EXPECT_EQ(Matches("a[]b|c", "ab c"), (Strings{"c"}));         // [] matches nothing
  // The "b" branch leaves group 1 unset, and by PCRE2's default a reference to an unset group
  // fails.
  EXPECT_EQ(Matches("(?:(a)|b)\\1c", "bc"), (Strings{"bc"}));   // an unset group is empty
  EXPECT_EQ(Matches("[\\s]", "\xA0 "), (Strings{" "}));         // \s is ASCII only
  EXPECT_EQ(Matches("\xE4", "\xC4\xE4"), (Strings{"\xE4"}));    // case of ASCII only
}

TEST_F(Pcre2RegExpTest, AnEmptyMatchMovesOnOneCharacter) {
  EXPECT_EQ(Matches("x*", "axxb"), (Strings{"", "xx", "", ""}));
  engine.SetPattern("x*");
  // Four matches give four dashes: before "a", in place of "xx", before "b" and at the end.
  EXPECT_EQ(engine.Replace("axxb", "-"), "-a--b-");
}

TEST_F(Pcre2RegExpTest, ReplaceRemovesBlankLinesWithTheirLineEnds) {
  engine.SetPattern("^ *\r\n");
  // "   00" keeps its blanks, as no CR LF follows them. Two blank lines in a row both go, because
  // "^" matches right where the previous match ended.
  EXPECT_EQ(engine.Replace("\r\nN 1\r\n   \r\n\r\n   00\r\n  \r\n&1\r\n", ""),
            "N 1\r\n   00\r\n&1\r\n");
  EXPECT_EQ(engine.Replace("N 1\n\nN 2\n", ""), "N 1\n\nN 2\n");  // LF alone is not CR LF
  EXPECT_EQ(engine.Replace("no match", ""), "no match");
  engine.SetPattern("a");
  EXPECT_EQ(engine.Replace("banana", "$1"), "b$1n$1n$1");  // the replacement is taken literally
}

TEST_F(Pcre2RegExpTest, APatternThatDoesNotCompileFailsEachTimeItIsUsed) {
  EXPECT_EQ(ErrorOf("^[NS", "N"),
            "regular expression: missing terminating ] for character class at offset 4");
  // Asked twice on purpose: a failed compile must leave nothing in the cache that a second use
  // could pick up.
  EXPECT_EQ(ErrorOf("^[NS", "N"),
            "regular expression: missing terminating ] for character class at offset 4");
  EXPECT_EQ(Matches("N", "N"), Strings{"N"});
  // Settings at the start of a pattern keep working, and offsets count in the pattern given.
  EXPECT_EQ(ErrorOf("(*CRLF)[a", "a"),
            "regular expression: missing terminating ] for character class at offset 9");
  EXPECT_EQ(ErrorOf("*a", "a"),
            "regular expression: quantifier does not follow a repeatable item at offset 0");
  // The setting overrides the engine's own line ends, so the second "a", followed by a lone LF, is
  // not at a line end and does not match.
  EXPECT_EQ(Matches("(*CRLF)^a$", "a\r\na\nb"), Strings{"a"});
}

TEST_F(Pcre2RegExpTest, AMatchThatBacktracksWithoutEndGivesUp) {
  // The 40 letters can be split among the groups in 2^39 ways, and each fails at the "b", so a
  // single start position runs into a PCRE2 limit. Which limit it is may differ, so only the word
  // is checked.
  const std::string error = ErrorOf("^(a+)+$", std::string(40, 'a') + "b");
  EXPECT_EQ(error.substr(0, 45), "regular expression: the match gave up at offs") << error;
  EXPECT_NE(error.find("limit"), std::string::npos) << error;
}

// Every line start costs less than the match limit, but there are many of them: the search as
// a whole runs out of time.
TEST(Pcre2RegExpTimeLimitTest, ASearchThatRunsTooLongGivesUp) {
  // No time is added for the text's size, so the limit is 0.2 seconds whatever its length.
  Pcre2RegExp engine(0.2, 0.0);
  engine.SetGlobal(true);
  engine.SetMultiline(true);
  std::string text;
  // 24 letters split into ones and twos in 75,025 ways, which is costly for each line but within
  // the match limit; 20,000 such lines add up.
  for (int i = 0; i < 20000; ++i) text += std::string(24, 'a') + "\r\n";
  // The pattern needs a "c"; with none in the text PCRE2 could rule out a match early and never
  // run long.
  text += "c\r\n";
  for (const bool replace : {false, true}) {
    engine.SetPattern("^(a|aa)+c");
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
      std::vector<RegExpMatch> found;
      if (replace) {
        engine.Replace(text, "");
      } else {
        engine.Execute(text, found);
      }
    } catch (const Error& e) {
      error = e.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error.substr(0, 46), "regular expression: the search gave up at offs") << error;
    EXPECT_NE(error.find("running out of time"), std::string::npos) << error;
    // Well above the 0.2 seconds, since the clock is read only at some start positions and the
    // machine may be busy.
    EXPECT_LT(seconds, 2.0);
  }
  // The next search has its own time.
  engine.SetPattern("^a+$");
  std::vector<RegExpMatch> found;
  engine.Execute(text, found);
  // One match for each line of "a"s and none for the "c" line, which also shows that the expired
  // deadline was reset.
  EXPECT_EQ(found.size(), 20000u);
}

}  // namespace
}  // namespace tollaven
