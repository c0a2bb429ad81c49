/*
 * Checks the masking of passwords and the reading of retention days, mostly from tables of inputs
 * and exact results. Masking is tried on the forms a value can take and on nesting far beyond the
 * limit; retention on values at, around and outside its range.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace tollaven {
namespace {

struct MaskCase {
  const char* name;
  const char* connection;
  const char* shown;
};
// Shows a failing case by its name instead of its bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskPasswordsTest : public testing::TestWithParam<MaskCase> {};

// No part of a password shows, whatever its quoting and wherever it is nested.
TEST_P(MaskPasswordsTest, HidesEveryPasswordWholeAndNothingElse) {
  EXPECT_EQ(MaskPasswords(GetParam().connection), GetParam().shown);
}

// In AnyCaseWithBlanks the plain value ends at the first ";", so "et" is left as an entry without
// a key, and the blank after "=" is masked with the value. In UnclosedQuote the value runs to the
// end of the string, so X=1 disappears with it.
INSTANTIATE_TEST_SUITE_P(
    Forms, MaskPasswordsTest,
    testing::Values(
        MaskCase{"Plain", "Database=a.dat;PWD=secret;", "Database=a.dat;PWD=********;"},
        MaskCase{"AnyCaseWithBlanks", "Database=a.dat; password = s3cr;et",
                 "Database=a.dat; password =********;et"},
        MaskCase{"DoubleQuoted", "PWD=\"a;b\";X=1", "PWD=********;X=1"},
        MaskCase{"DoubleQuotedWithDoubledQuote", "PWD=\"a\"\";b\";X=1", "PWD=********;X=1"},
        MaskCase{"SingleQuoted", "Password='a;b';X=1", "Password=********;X=1"},
        MaskCase{"Braced", "PassWord={a;b};Database=x", "PassWord=********;Database=x"},
        MaskCase{"BracedWithDoubledBrace", "PWD={a}};b};X=1", "PWD=********;X=1"},
        MaskCase{"QuotedAfterBlanks", "PWD = \"a;b\" ;X=1", "PWD =********;X=1"},
        MaskCase{"UnclosedQuote", "PWD=\"a;b;X=1", "PWD=********"},
        MaskCase{"InsideBraces", "Extended Properties={Driver=x;PWD=secret};Database=y",
                 "Extended Properties={Driver=x;PWD=********};Database=y"},
        MaskCase{"InsideQuotes", "Extended Properties=\"Driver=x;Password={p;q}\";Database=y",
                 "Extended Properties=\"Driver=x;Password=********\";Database=y"},
        MaskCase{"NestedTwice", "A={B={PWD=s;C=1};D=2}", "A={B={PWD=********;C=1};D=2}"},
        MaskCase{"OtherKeysStay", "Database=a.dat;PWDX=visible;UID=me",
                 "Database=a.dat;PWDX=visible;UID=me"},
        MaskCase{"BracedPathStays", "Database={C:\\a;b\\x.dat};Timeout=5",
                 "Database={C:\\a;b\\x.dat};Timeout=5"},
        MaskCase{"EmptyPassword", "Database=a.dat;Pwd=", "Database=a.dat;Pwd=********"},
        MaskCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<MaskCase>& p) { return std::string(p.param.name); });

// However deep the braces go, no password shows (and the masking does not recurse without end).
TEST(MaskPasswordsDepthTest, DeeplyNestedValuesShowNoPassword) {
  // The values 7, 8 and 9 lie around the nesting limit of 8. With 8 braces the password's own
  // entry is still reached and masked; with 9 the innermost braced value is replaced whole.
  for (const int depth : {1, 7, 8, 9, 100, 10000}) {
    std::string connection;
    for (int i = 0; i < depth; ++i) connection += "A={";
    connection += "PWD=secret";
    const std::string shown =
        MaskPasswords(connection + std::string(static_cast<size_t>(depth), '}'));
    EXPECT_EQ(shown.find("secret"), std::string::npos) << depth;
    // The same string with its braces left open: the values then run to the end of the string.
    EXPECT_EQ(MaskPasswords(connection).find("secret"), std::string::npos) << depth;
  }
}

// Leading zeros are accepted, so "0090" is 90, but a sign is not a digit and "+5" fails.
// "9999999999" has ten characters and is refused for its length, before its size matters.
TEST(RetentionDaysTest, AWholeNumberOfDaysUpToAHundredYears) {
  const struct {
    const char* value;
    int32_t days;  // -1: the start fails
  } cases[] = {
      {"", 0},    {"0", 0},    {"90", 90},      {"0090", 90}, {"36500", 36500},   {"36501", -1},
      {"-1", -1}, {"1.5", -1}, {"90 days", -1}, {"x", -1},    {"9999999999", -1}, {"+5", -1},
  };
  for (const auto& c : cases) {
    if (c.days >= 0) {
      EXPECT_EQ(RetentionDays("BackupDays", c.value, "/etc/t.ini"), c.days) << c.value;
      continue;
    }
    try {
      RetentionDays("BackupDays", c.value, "/etc/t.ini");
      // Reached only when no exception came, which would mean that a bad value was accepted.
      ADD_FAILURE() << c.value;
    } catch (const std::exception& e) {
      // The whole message is compared, so the key, the value as written and the settings file must
      // appear in it.
      EXPECT_EQ(std::string(e.what()), std::string("BackupDays=") + c.value +
                                           ": not a whole number of days from 0 (keep for "
                                           "ever) to 36500: /etc/t.ini");
    }
  }
}

}  // namespace
}  // namespace tollaven
