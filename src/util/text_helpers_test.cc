#include "util/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/event_log-fake.h"
#include "support/case_printing.h"
#include "util/report.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

// RemoveMultipleSpaces into a buffer that held a text before.
std::string Collapsed(std::string_view text) {
  // The old content must vanish even when the result is empty, as for an empty or a refused text.
  std::string out = "what the buffer held";
  RemoveMultipleSpaces(text, out);
  return out;
}

struct TextCase {
  std::string text;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << Quoted(c.text) << " gives " << Quoted(c.expected);
}

class RemoveMultipleSpacesTest : public testing::TestWithParam<TextCase> {};

TEST_P(RemoveMultipleSpacesTest, CollapsesRunsOfSpaces) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  EXPECT_EQ(Collapsed(GetParam().text), GetParam().expected);
  EXPECT_TRUE(log.entries.empty());
}

// The first space of a run stays wherever the run stands, so "   abc" keeps one leading space and
// five spaces alone give one.
INSTANTIATE_TEST_SUITE_P(
    Texts, RemoveMultipleSpacesTest,
    testing::Values(TextCase{"     ", " "}, TextCase{"", ""}, TextCase{"   abc", " abc"},
                    TextCase{"abc   ", "abc "}, TextCase{"a  b   c    d", "a b c d"},
                    TextCase{"a b c", "a b c"},
                    // Only the space counts: a tab keeps the spaces around it.
                    TextCase{"a \t b", "a \t b"}, TextCase{"a\t\tb", "a\t\tb"},
                    TextCase{"01/02  10:20   00:01:05  1234", "01/02 10:20 00:01:05 1234"}));

class RemoveNonnumericCharsTest : public testing::TestWithParam<TextCase> {};

TEST_P(RemoveNonnumericCharsTest, KeepsOnlyDigits) {
  FakeEventLog log;
  ScopedEventLog installed(&log);
  EXPECT_EQ(RemoveNonnumericChars(GetParam().text), GetParam().expected);
  // In place of what the text held, as a call record's field is filled.
  std::string out = "00 what it held 99";
  RemoveNonnumericChars(GetParam().text, out);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_TRUE(log.entries.empty());
}

// The bytes 0xB9, 0xB2 and 0xB3 are not ASCII digits and are dropped. The "7" has a literal of its
// own because the hex escape before it would otherwise take it in as a further digit.
INSTANTIATE_TEST_SUITE_P(Texts, RemoveNonnumericCharsTest,
                         testing::Values(TextCase{"(5) 1-2.3 ext", "5123"}, TextCase{"ext", ""},
                                         TextCase{"", ""}, TextCase{"0123456789", "0123456789"},
                                         TextCase{"+-.,/: \t", ""},
                                         TextCase{"\xB9\xB2\xB3"
                                                  "7",
                                                  "7"}));  // superscripts

struct LengthCase {
  size_t length;
  bool fails;
};

TEST(TextHelpersTest, SixteenBitLengthLimits) {
  // RemoveMultipleSpaces takes up to 32767 characters, RemoveNonnumericChars up to 32766.
  const struct {
    std::string (*function)(std::string_view);
    const char* procedure;
    LengthCase cases[2];
  } limits[] = {
      {Collapsed, "RemoveMultipleSpaces", {{32767, false}, {32768, true}}},
      {RemoveNonnumericChars, "RemoveNonnumericChars", {{32766, false}, {32767, true}}},
      {[](std::string_view text) {
         std::string out = "123";
         RemoveNonnumericChars(text, out);
         return out;
       },
       "RemoveNonnumericChars",
       {{32766, false}, {32767, true}}},
  };
  for (const auto& limit : limits) {
    for (const LengthCase& c : limit.cases) {
      FakeEventLog log;
      ScopedEventLog installed(&log);
      const std::string text(c.length, '7');
      const std::string result = limit.function(text);
      if (c.fails) {
        EXPECT_EQ(result, "") << limit.procedure << " " << c.length;
        ASSERT_EQ(log.entries.size(), 1u) << limit.procedure << " " << c.length;
        EXPECT_EQ(log.entries[0].type, 1);
        EXPECT_EQ(log.entries[0].id, 109);
        EXPECT_TRUE(log.entries[0].text.ends_with(std::string("\r\nProcedure: ") + limit.procedure))
            << log.entries[0].text;
      } else {
        EXPECT_EQ(result, text) << limit.procedure << " " << c.length;
        EXPECT_TRUE(log.entries.empty()) << limit.procedure << " " << c.length;
      }
    }
  }
}

TEST(QuotedHeadTest, QuotesEscapesAndCutsTheText) {
  const struct {
    const char* name;
    std::string text;
    size_t characters;
    const char* quoted;
  } cases[] = {
      {"plain", "N 001 00", 80, "\"N 001 00\""},
      {"empty", "", 80, "\"\""},
      {"quote and backslash", "a\"b\\c", 80, "\"a\\\"b\\\\c\""},
      {"control and high bytes", std::string("\t\x01\xE9\x7F", 4), 80, "\"\\x09\\x01\\xE9\\x7F\""},
      {"cut", "abcdef", 4, "\"abcd...\""},
      {"exactly the length", "abcd", 4, "\"abcd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedHead(c.text, c.characters), c.quoted) << c.name;
}

}  // namespace
}  // namespace tollaven
