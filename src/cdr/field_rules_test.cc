/*
 * Checks how record lines are cut into tokens and how the shared field rules read them. The
 * cutting tests hold the block-wise bit search of Tokens::Cut against a plain collapse-and-find
 * version, on fixed lines and on generated ones, and then cover ownership, reuse, the length limit
 * and missing positions. The rule tests run tables of inputs; where a rule fills a call record or
 * a carried string, each case starts from fresh objects, so nothing leaks from one case to the
 * next.
 */
#include "cdr/field_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/event_log-fake.h"
#include "util/report.h"
#include "util/text_helpers.h"

namespace tollaven {
namespace {

// Returns copies as strings, because the views point into the local Tokens object and would dangle
// once it is destroyed.
std::vector<std::string> TokensOf(const std::string& line) {
  Tokens tokens(1);
  tokens.Cut(line);
  return std::vector<std::string>(tokens.begin(), tokens.end());
}

// Collapsing the runs of spaces and cutting at every space, the long way.
std::vector<std::string> CollapsedAndCut(const std::string& line) {
  std::string collapsed;
  RemoveMultipleSpaces(line, collapsed);
  std::vector<std::string> result;
  if (collapsed.empty()) return result;
  size_t start = 0;
  // A leading space pushes an empty string at once. After a trailing space `start` equals the
  // size, where substr still returns an empty string, so "N " gives "N" and "".
  for (size_t space; (space = collapsed.find(' ', start)) != std::string::npos; start = space + 1) {
    result.push_back(collapsed.substr(start, space - start));
  }
  result.push_back(collapsed.substr(start));
  return result;
}

TEST(TokensTest, AreTheCutOfTheCollapsedLine) {
  // A line of spaces alone collapses to one space, which is both leading and trailing: hence two
  // empty tokens, however many spaces there were. A tab is an ordinary character and never
  // separates.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"N 001 01", {"N", "001", "01"}},
      {"N   001     01", {"N", "001", "01"}},
      {" N", {"", "N"}},
      {"N ", {"N", ""}},
      {"   ", {"", ""}},
      {" ", {"", ""}},
      {"a \t b", {"a", "\t", "b"}},
      {"x", {"x"}},
      {"  a  b  ", {"", "a", "b", ""}},
      {"\t \t", {"\t", "\t"}},
      {"N 001 00 DN2011    T000123 14/02 09:05 00:01:30 0412555123",
       {"N", "001", "00", "DN2011", "T000123", "14/02", "09:05", "00:01:30", "0412555123"}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(TokensOf(line), expected) << '"' << line << '"';
    EXPECT_EQ(TokensOf(line), CollapsedAndCut(line)) << '"' << line << '"';
  }
}

// Lines of every length up to a few blocks of 64 characters that the cut reads at a time, with
// spaces alone and in runs, at the ends and across the blocks' borders.
TEST(TokensTest, AreTheCutOfTheCollapsedLineAcrossTheBlocks) {
  // The fixed seed yields the same lines on every run, so a failing line can be reproduced.
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  // Lengths below 64 take the single-block path of Cut, the others its block loop; 64, 128 and 192
  // end exactly on a border.
  for (size_t length = 0; length <= 200; ++length) {
    // With 8 the whole line is spaces; with 1 about one character in eight is, which leaves longer
    // runs to cross the borders.
    for (const unsigned spaces_in_8 : {1u, 3u, 6u, 8u}) {
      std::string line(length, 'x');
      for (char& c : line) {
        const unsigned draw = next();
        if (draw % 8 < spaces_in_8)
          c = ' ';
        else if (draw % 5 == 0)
          c = static_cast<char>(0x80 + draw % 100);  // bytes above 127
      }
      ASSERT_EQ(TokensOf(line), CollapsedAndCut(line)) << '"' << line << '"';
    }
  }
}

// The tokens lie in the object's own copy of the line: the line may go, and a copy of the
// tokens keeps them when the original cuts another line.
TEST(TokensTest, OutliveTheirLineAndAreTheirOwnInACopy) {
  Tokens tokens(1);
  {
    std::string line = "N  001   01";
    tokens.Cut(line);
    // Overwrites the source text, so a token still pointing into it would read as x's.
    line.assign(line.size(), 'x');
  }
  Tokens copy = tokens;
  tokens.Cut("E 002");
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()),
            (std::vector<std::string>{"N", "001", "01"}));
  // Assignment goes through its own operator, apart from the copy constructor above, and must cut
  // again into storage that already holds tokens.
  copy = tokens;
  tokens.Cut("");
  EXPECT_EQ(std::vector<std::string>(copy.begin(), copy.end()),
            (std::vector<std::string>{"E", "002"}));
}

// A line longer than RemoveMultipleSpaces takes is reported under its name and has no tokens;
// the longest it takes is cut as any other.
TEST(TokensTest, ALineTooLongToCollapseHasNoTokens) {
  for (const size_t length : {size_t{32767}, size_t{32768}}) {
    FakeEventLog log;
    ScopedEventLog installed(&log);
    std::string line(length, 'x');
    line[1] = ' ';
    line[2] = ' ';
    Tokens tokens(3);
    tokens.Cut(line);
    if (length == 32767) {
      EXPECT_EQ(tokens.size(), 2u);
      // The first token is the single character before the two spaces, so the second has the
      // length less 3.
      EXPECT_EQ(tokens[1].size(), length - 3);
      EXPECT_TRUE(log.entries.empty());
    } else {
      EXPECT_EQ(tokens.size(), 0u);
      ASSERT_EQ(log.entries.size(), 1u);
      EXPECT_TRUE(log.entries[0].text.ends_with("\r\nProcedure: RemoveMultipleSpaces"))
          << log.entries[0].text;
    }
  }
}

TEST(TokensTest, KeepNoTokenOfThePreviousLine) {
  Tokens tokens(2);
  tokens.Cut("a b c d e");
  tokens.Cut("f");
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens.Last(), 0);
  tokens.Cut("");
  EXPECT_EQ(tokens.Last(), -1);
}

TEST(TokensTest, AMissingPositionIsAFailureThatNamesIt) {
  Tokens tokens(1);
  tokens.Cut("X 004 00 T000123 DN2011");
  EXPECT_EQ(tokens[4], "DN2011");
  // Caught by hand because the message matters too: it carries the position asked for and the line
  // number given to the constructor.
  try {
    (void)tokens[5];
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "token 5 missing in line 1");
  }
  EXPECT_THROW((void)tokens[-1], Error);
}

TEST(FieldRulesTest, TrunkIdentifiers) {
  for (const char* token : {"T000123", "A999999"}) EXPECT_TRUE(IsTrunkIdentifier(token)) << token;
  for (const char* token : {"t000123", "B000123", "T00012", "T0001234", "T00012a", "", "N/A"}) {
    EXPECT_FALSE(IsTrunkIdentifier(token)) << token;
  }
  EXPECT_EQ(TrunkDigits("T000123"), "000123");
  EXPECT_EQ(TrunkDigits("x"), "");
  // The empty token needs its own guard, since substr(1) on an empty view throws.
  EXPECT_EQ(TrunkDigits(""), "");
}

TEST(FieldRulesTest, DnRuleRemovesEveryDnFromLeftToRight) {
  EXPECT_EQ(DnRule("DN2011"), "2011");
  EXPECT_EQ(DnRule("2DN0DN"), "20");
  EXPECT_EQ(DnRule("DDNN"), "DN");  // one pass: what is left is not looked at again
  EXPECT_EQ(DnRule("dn2011"), "dn2011");
  // A "D" at the very end has no next character to compare and is kept.
  EXPECT_EQ(DnRule("D"), "D");
}

TEST(FieldRulesTest, NormalisedTime) {
  EXPECT_EQ(NormalisedTime("12:34"), "12:34:00");
  EXPECT_EQ(NormalisedTime("01:02:03"), "01:02:03");
  EXPECT_EQ(NormalisedTime("1:02:03"), "00:00:00");
  EXPECT_EQ(NormalisedTime("xx"), "00:00:00");
}

TEST(FieldRulesTest, DatePositionFollowsTheLengthOfT1At5) {
  Tokens T1(1);
  T1.Cut("N 001 01 A B 14/02 10:00");
  EXPECT_EQ(DatePosition(T1), 5);
  T1.Cut("N 001 01 A B XX 14/02 10:00");
  // "XX" at position 5 is not five characters long, so the date is taken to be one position
  // further on.
  EXPECT_EQ(DatePosition(T1), 6);
  T1.Cut("N 001 01 A B");
  EXPECT_THROW(DatePosition(T1), Error);
}

struct PulseCase {
  std::string line2;
  int16_t pulse;
};

TEST(FieldRulesTest, PulseRule) {
  // 32767 is the largest value an int16_t holds. "00012 01234 x" has a good pulse but only three
  // tokens, one too few.
  const std::vector<PulseCase> cases = {
      {"00012 01234 x 1", 1234}, {"00012 32767 x 1", 32767}, {"00012 40000 x 1", 0},
      {"00012 32768 x 1", 0},    {"00012 01234 x", 0},       {"00012 1234 x 1", 0},
      {"00012 0123a x 1", 0},    {"00012 -1234 x 1", 0},     {"", 0},
  };
  for (const PulseCase& c : cases) {
    Tokens T2(2);
    T2.Cut(c.line2);
    clsCall call;
    PulseRule(call, T2);
    EXPECT_EQ(call.Pulse(), c.pulse) << c.line2;
  }
}

TEST(FieldRulesTest, RingTimeRule) {
  // "&0:12" is a character short of the six required, and in "x &00:12" the ring time is not in
  // the first token.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&00:12", "00:12"}, {"&00:12xyz more", "00:12"}, {"00:12", ""}, {"&0:12", ""}, {"", ""},
      {"x &00:12", ""},
  };
  for (const auto& [line3, ringtime] : cases) {
    Tokens T3(3);
    T3.Cut(line3);
    clsCall call;
    RingTimeRule(call, T3);
    EXPECT_EQ(call.Ringtime(), ringtime) << line3;
  }
}

TEST(FieldRulesTest, LongTokenRuleTakesTheFirstTokenOfSixteenOrMore) {
  // "x123456789012345" reaches 16 characters by counting its letter, while "x12345678901234" has
  // 15 and is passed over. A long token without digits empties the field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"00012 x123456789012345", "123456789012345"},
      {"x12345678901234 0049-30-1234567890", "0049301234567890"},
      {"abcdefghijklmnop 1234567890123456", ""},  // the first long token decides
      {"short tokens only", "kept"},
      {"", "kept"},
  };
  for (const auto& [line, result] : cases) {
    Tokens tokens(2);
    tokens.Cut(line);
    // A starting value that is not empty tells a field left alone from one that was emptied.
    std::string field = "kept";
    LongTokenRule(tokens, field);
    EXPECT_EQ(field, result) << line;
  }
}

TEST(FieldRulesTest, AccountCodeRuleEmptiesAfterTheClosingLetters) {
  for (const auto& [letter, left] : std::vector<std::pair<std::string, std::string>>{
           {"N", ""}, {"E", ""}, {"S", "ACC"}, {"X", "ACC"}}) {
    std::string carried = "ACC";
    clsCall call;
    AccountCodeRule(call, letter, carried);
    // The call gets the code before it is cleared, so the closing record itself still carries it.
    EXPECT_EQ(call.Accountcode(), "ACC");
    EXPECT_EQ(carried, left) << letter;
  }
}

}  // namespace
}  // namespace tollaven
