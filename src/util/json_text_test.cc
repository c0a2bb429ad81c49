/*
 * Checks that text written by JsonString comes back byte for byte through ReadFlatJsonObject, and
 * that the reader takes flat objects only. The first test wraps the writer's output in a one-key
 * object and reads it again. The second works on literal texts: one accepted with several kinds of
 * value, an empty object, and a table of refused ones.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tollaven {
namespace {

TEST(JsonTextTest, AStringKeepsEveryByteThroughTheReader) {
  const std::string text = std::string("a \"q\" \\ \r\n\t caf") + '\xE9' + '\x01' + "/";
  const std::string json = JsonString(text);
  EXPECT_EQ(json, "\"a \\\"q\\\" \\\\ \\r\\n\\t caf\\u00E9\\u0001/\"");
  std::map<std::string, std::string> values;
  ASSERT_TRUE(ReadFlatJsonObject("{\"k\": " + json + "}", values));
  EXPECT_EQ(values.at("k"), text);
}

TEST(JsonTextTest, ReadsAFlatObjectAndRefusesAnythingElse) {
  std::map<std::string, std::string> values;
  ASSERT_TRUE(ReadFlatJsonObject(
      " {\n \"n\": -12, \"x\": 1.5e3, \"t\": true, \"z\": null, \"s\": \"\\u0041\" }\n", values));
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"n", "-12"}, {"x", "1.5e3"}, {"t", "true"}, {"z", "null"}, {"s", "A"}}));
  // An object without members is accepted; what the map then holds is not checked.
  ASSERT_TRUE(ReadFlatJsonObject("{}", values));

  const struct {
    const char* name;
    const char* text;
  } refused[] = {
      {"empty", ""},
      {"not an object", "[1]"},
      {"nested", "{\"a\": {\"b\": 1}}"},
      {"trailing comma", "{\"a\": 1,}"},
      {"text after it", "{\"a\": 1} x"},
      {"unquoted key", "{a: 1}"},
      {"bare word", "{\"a\": yes}"},
      {"unterminated string", "{\"a\": \"b}"},
      {"raw line break in a string", "{\"a\": \"b\nc\"}"},
      {"character beyond one byte", "{\"a\": \"\\u0100\"}"},
      {"bad escape", "{\"a\": \"\\x41\"}"},
      {"number without digits", "{\"a\": -}"},
      {"fraction without digits", "{\"a\": 1.}"},
  };
  for (const auto& c : refused) {
    // A new map for each case, as a refused text leaves its map unspecified.
    std::map<std::string, std::string> v;
    EXPECT_FALSE(ReadFlatJsonObject(c.text, v)) << c.name;
  }
}

}  // namespace
}  // namespace tollaven
