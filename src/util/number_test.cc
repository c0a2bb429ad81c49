/*
 * Pins down how ParseInt32 turns text into a 32-bit integer. A table of accepted texts runs
 * through one parameterized check, while two loops feed it rejected texts and compare the whole
 * error message, so malformed text and out-of-range values stay distinguishable by their wording.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "support/case_printing.h"

namespace tollaven {
namespace {

using testing_support::Quoted;

struct GoodNumber {
  const char* text;
  int32_t value;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodNumber.
void PrintTo(const GoodNumber& c, std::ostream* os) {
  *os << Quoted(c.text) << " reads as " << c.value;
}

class ParseInt32Test : public testing::TestWithParam<GoodNumber> {};

TEST_P(ParseInt32Test, Converts) {
  EXPECT_EQ(ParseInt32(GetParam().text, "Interval"), GetParam().value) << GetParam().text;
}

// The halves show rounding to even: 1.5 and 2.5 both give 2, and -3.5 gives -4. 2147483647.4 is
// accepted because the range applies to the rounded value.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseInt32Test,
    testing::Values(GoodNumber{"5", 5}, GoodNumber{"007", 7}, GoodNumber{"  12  ", 12},
                    GoodNumber{"+3", 3}, GoodNumber{"-5", -5}, GoodNumber{"0", 0},
                    GoodNumber{"5.", 5}, GoodNumber{".5", 0}, GoodNumber{"1.5", 2},
                    GoodNumber{"2.5", 2}, GoodNumber{"12.5", 12}, GoodNumber{"-2.5", -2},
                    GoodNumber{"-3.5", -4}, GoodNumber{"2.51", 3}, GoodNumber{"2.49999", 2},
                    GoodNumber{"2.500001", 3}, GoodNumber{"2147483647", 2147483647},
                    GoodNumber{"-2147483648", INT32_MIN}, GoodNumber{"2147483647.4", 2147483647},
                    GoodNumber{"0000000000000000000042", 42}));

TEST(ParseInt32Test, RejectsWhatIsNotANumber) {
  for (const char* text :
       {"", " ", ".", "abc", "12a", "1e3", "1,000", "1.2.3", "- 5", "5-", "0x10", "+"}) {
    try {
      ParseInt32(text, "Interval");
      // Reached only when nothing was thrown; without it an accepted text would pass unnoticed.
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Interval \"" + std::string(text) + "\" is not a number");
    }
  }
}

TEST(ParseInt32Test, RejectsValuesBeyond32Bits) {
  // 2147483647.5 is an exact half whose even neighbour is 2147483648, one past the largest value.
  for (const char* text :
       {"2147483648", "-2147483649", "2147483647.5", "99999999999999999999999"}) {
    try {
      ParseInt32(text, "site");
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "site \"" + std::string(text) + "\" is outside the range of a 32-bit integer");
    }
  }
}

}  // namespace
}  // namespace tollaven
