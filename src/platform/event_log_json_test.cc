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
}

}  // namespace
}  // namespace tollaven
