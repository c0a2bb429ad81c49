#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tollaven {
namespace {

TEST(Utf8Test, TakesOnlyShortestFormsOfScalarValues) {
  const struct {
    const char* text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
      {"caf\xE9", false},           // Latin-1
      {"\xC3", false},              // cut short
      {"\xC3(", false},             // no continuation byte
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
  char32_t code = 0;
  EXPECT_EQ(Utf8SequenceAt("\xF0\x9F\x98\x80", 0, code), 4u);
  EXPECT_EQ(code, U'\U0001F600');
  EXPECT_EQ(Utf8SequenceAt("a\xE9", 1, code), 0u);
}

}  // namespace
}  // namespace tollaven
