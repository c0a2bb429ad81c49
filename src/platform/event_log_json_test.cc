/*
 * Checks the JSON line and the terminal form against tables that pair an input with its exact
 * result. The inputs cover quotes, control characters, bytes above ASCII and empty text.
 */
#include "platform/event_log_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

TEST(EventLogJsonTest, JsonLineKeepsEveryByteAsOneCharacter) {
  const struct {
    // A std::string built with its length can hold a zero byte: "nul\0byte" is 8 bytes, and a C
    // string would end after 3.
    std::string text;
    // Raw strings, so \r\n here is four characters of JSON and not a line end.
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
  // A negative type and the largest 32-bit id come out as plain decimals.
  EXPECT_EQ(EventLogJsonLine(-2, 2147483647, "x"),
            R"({"type": -2, "id": 2147483647, "text": "x"})");
}

// A hostile file name in an entry cannot set the terminal's title, move its cursor or print a
// line that looks like an entry of its own.
TEST(EventLogJsonTest, TheTerminalCopyEscapesEveryControlCharacterButTheLineEnds) {
  const struct {
    std::string text;
    // The doubled backslash stands for one, so an escape is six visible characters. The last case
    // covers a CR with no byte after it to look at.
    std::string shown;
  } cases[] = {
      {"could not open 1_a.med\r\nProcedure: tmrServiceProcess_Timer",
       "could not open 1_a.med\nProcedure: tmrServiceProcess_Timer"},
      {"1_\x1B]0;owned\x07x.med", "1_\\u001B]0;owned\\u0007x.med"},
      {"1_x\nEvent 110 (success): fake.med", "1_x\\u000AEvent 110 (success): fake.med"},
      {"lone \r and tab\t", "lone \\u000D and tab\\u0009"},
      {"del \x7F c1 \x9B latin \xE9", "del \\u007F c1 \\u009B latin \xE9"},
      {"ends in CR\r", "ends in CR\\u000D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForTerminal(c.text), c.shown);
  }
}

}  // namespace
}  // namespace tollaven
