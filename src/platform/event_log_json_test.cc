#include "platform/event_log_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

TEST(EventLogJsonTest, JsonLineKeepsEveryByteAsOneCharacter) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"Invalid command-line argument\r\nProcedure: Load",
       R"({"type": 1, "id": 109, "text": "Invalid command-line argument\r\nProcedure: Load"})"},
      {"quote \" and \\ and \t", R"({"type": 1, "id": 109, "text": "quote \" and \\ and \t"})"},
      {std::string("caf\xE9 \x01\x7F\xFF", 8),
       R"({"type": 1, "id": 109, "text": "caf\u00E9 \u0001\u007F\u00FF"})"},
      {std::string("nul\0byte", 8), R"({"type": 1, "id": 109, "text": "nul\u0000byte"})"},
      {"", R"({"type": 1, "id": 109, "text": ""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EventLogJsonLine(1, 109, c.text), c.json);
  }
  EXPECT_EQ(EventLogJsonLine(-2, 2147483647, "x"),
            R"({"type": -2, "id": 2147483647, "text": "x"})");
  EXPECT_EQ(EventLogJsonLine(0, 120, "x", "2027-01-02T03:04:05.678Z"),
            R"({"type": 0, "id": 120, "text": "x", "time": "2027-01-02T03:04:05.678Z"})");
}

TEST(EventLogJsonTest, TimesAreIso8601InUtcWithMilliseconds) {
  const struct {
    int64_t unix_ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},  // a leap day of a century's leap year
      {1798772645678, "2027-01-01T03:04:05.678Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(EventTimeText(c.unix_ms), c.text) << c.unix_ms;
}

// A hostile file name in an entry cannot set the terminal's title, move its cursor or print a
// line that looks like an entry of its own.
TEST(EventLogJsonTest, TheTerminalCopyEscapesEveryControlCharacterButTheLineEnds) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"could not open 1_a.med\r\nProcedure: tmrServiceProcess_Timer",
       "could not open 1_a.med\nProcedure: tmrServiceProcess_Timer"},
      {"1_\x1B]0;owned\x07x.med", "1_\\u001B]0;owned\\u0007x.med"},
      {"1_x\nEvent 110 (success): fake.med", "1_x\\u000AEvent 110 (success): fake.med"},
      {"lone \r and tab\t", "lone \\u000D and tab\\u0009"},
      {"del \x7F c1 \x9B latin \xE9", "del \\u007F c1 \\u009B latin \\u00E9"},
      {"ends in CR\r", "ends in CR\\u000D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.text), c.shown);
  }
}

// Paths in UTF-8 show as UTF-8 on the terminal and in the JSON copy; what is escaped is a
// control (also one written in UTF-8) and a byte that is no UTF-8, each byte as \u00XX.
TEST(EventLogJsonTest, UTF8CharactersShowAsThemselvesAndOtherBytesEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;  // on the terminal, and inside the JSON copy's string alike
  } cases[] = {
      {"TwoBytes", "Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"ThreeBytesWithC1LikeBytes", "\xE6\x9D\xB1_1.med", "\xE6\x9D\xB1_1.med"},  // U+6771
      {"FourBytes", "\xF0\x9F\x93\x9E", "\xF0\x9F\x93\x9E"},
      {"NoBreakSpace",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"Latin1Byte", "caf\xE9", "caf\\u00E9"},
      {"LoneContinuation", "\x9D", "\\u009D"},
      {"CutSequence", "\xE6\x9D", "\\u00E6\\u009D"},
      {"CutAtTheEnd", "x\xC3", "x\\u00C3"},
      {"Overlong", "\xC0\xAF", "\\u00C0\\u00AF"},
      {"Surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
      {"BeyondUnicode", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
      {"C1InUtf8",
       "a\xC2\x85"
       "b",
       "a\\u00C2\\u0085b"},
      {"RightToLeftOverride",
       "1_\xE2\x80\xAE"
       "dem.exe",
       "1_\\u00E2\\u0080\\u00AEdem.exe"},
      {"LineSeparator", "\xE2\x80\xA8", "\\u00E2\\u0080\\u00A8"},
      {"IsolateEnd", "\xE2\x81\xA9", "\\u00E2\\u0081\\u00A9"},
      {"EnDashNearThem", "\xE2\x80\x93", "\xE2\x80\x93"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.text), c.shown) << c.name;
    EXPECT_EQ(EventLogJsonLine(2, 111, c.text),
              R"({"type": 2, "id": 111, "text": ")" + c.shown + "\"}")
        << c.name;
  }
}

}  // namespace
}  // namespace tollaven
