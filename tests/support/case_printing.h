#pragma once

// How the cases of a table print in GoogleTest's test names and messages: each case's PrintTo
// (beside its struct, so that GoogleTest finds it) says what the case is, never its bytes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tollaven::testing_support {

// A text as GoogleTest prints a string: in double quotes, with escapes; nullptr for none.
inline std::string Quoted(const char* text) {
  return text == nullptr ? "nullptr" : testing::PrintToString(std::string(text));
}
inline std::string Quoted(std::string_view text) {
  return testing::PrintToString(std::string(text));
}

// Texts, each quoted, between braces.
inline std::string Quoted(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ", ";
    out += Quoted(text);
  }
  return out + "}";
}

// The name of a test's case that carries one in its member `name`, for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace tollaven::testing_support
