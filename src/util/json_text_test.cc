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

// UTF-8 stays UTF-8; a control written in UTF-8 and a byte that is no UTF-8 are escaped byte
// by byte, and every text reads back as the bytes it was.
TEST(JsonTextTest, UTF8StaysAsItIsAndEveryOtherByteIsEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string json;
  } cases[] = {
      {"TwoBytes", "Z\xC3\xBCrich", "\"Z\xC3\xBCrich\""},
      {"ThreeBytes", "/data/\xE6\x9D\xB1", "\"/data/\xE6\x9D\xB1\""},
      {"FourBytes", "\xF0\x9F\x93\x9E", "\"\xF0\x9F\x93\x9E\""},
      {"Latin1Byte", "caf\xE9", "\"caf\\u00E9\""},
      {"CutSequence", "\xE6\x9D", "\"\\u00E6\\u009D\""},
      {"C1InUtf8", "\xC2\x9B", "\"\\u00C2\\u009B\""},
      {"RightToLeftOverride", "\xE2\x80\xAE", "\"\\u00E2\\u0080\\u00AE\""},
      {"Delete", "\x7F", "\"\\u007F\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.name;
    std::map<std::string, std::string> values;
    ASSERT_TRUE(ReadFlatJsonObject("{\"k\": " + c.json + "}", values)) << c.name;
    EXPECT_EQ(values.at("k"), c.text) << c.name;
  }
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
