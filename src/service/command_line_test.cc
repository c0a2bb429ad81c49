/*
 * Checks ParseCommandLine as a table of cases: each row pairs an argument list with the command it
 * must give, and one parameterised test body compares the two. The rows cover the accepted
 * spellings and near misses that must come out as kInvalid. A new option needs only a new row.
 */
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollaven {
namespace {

struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold no
  // blanks or dashes, which gtest refuses.
  const char* name;
  // Each string is one argument, so {"--status", "--json"} and {"--status --json"} are different
  // inputs, though both must give the same command.
  std::vector<std::string> arguments;
  Command command;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ParseCase;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, TakesTheWholeCommandLineAsOneOption) {
  EXPECT_EQ(ParseCommandLine(GetParam().arguments), GetParam().command);
}

// "CheckInOne" is invalid because its single argument "--check 7_a.med" is not equal to "--check",
// and the option table has no such text either. "RefeedOfTwoFiles" has three arguments where the
// refeed form takes exactly two, so it is joined to "--refeed a b" and matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    testing::Values(ParseCase{"Nothing", {}, Command::kService},
                    ParseCase{"Interactive", {"--interactive"}, Command::kInteractive},
                    ParseCase{"Debug", {"--debug"}, Command::kDebug},
                    ParseCase{"Check", {"--check"}, Command::kCheck},
                    ParseCase{"CheckFiles", {" --Check", "7_a.med", "B C.med"}, Command::kCheck},
                    ParseCase{"CheckInOne", {"--check 7_a.med"}, Command::kInvalid},
                    ParseCase{"Install", {"--install"}, Command::kInstall},
                    ParseCase{"CapitalsAndBlanks", {"  --INSTALL  "}, Command::kInstall},
                    ParseCase{"Remove", {"--Remove"}, Command::kRemove},
                    ParseCase{"SilentInstall", {"--silentinstall"}, Command::kSilentInstall},
                    ParseCase{"SilentRemove", {"--SilentRemove "}, Command::kSilentRemove},
                    ParseCase{"Help", {"--help"}, Command::kHelp},
                    ParseCase{"Version", {" --VERSION"}, Command::kVersion},
                    ParseCase{"Status", {"--status"}, Command::kStatus},
                    ParseCase{
                        "StatusJsonInTwoArguments", {"--status", "--json"}, Command::kStatusJson},
                    ParseCase{"StatusJsonInOne", {"--STATUS --json"}, Command::kStatusJson},
                    ParseCase{"TabsAroundTheOption", {"\t--debug\t"}, Command::kDebug},
                    ParseCase{"Refeed", {"--ReFeed", "7_a.rej"}, Command::kRefeed},
                    ParseCase{"RefeedWithoutAFile", {"--refeed"}, Command::kInvalid},
                    ParseCase{"RefeedWithAnEmptyFile", {"--refeed", ""}, Command::kInvalid},
                    ParseCase{"RefeedOfTwoFiles", {"--refeed", "a", "b"}, Command::kInvalid},
                    // The arguments are joined by one blank, so blanks between them count.
                    ParseCase{"StatusJsonTwoBlanksApart", {"--status  --json"}, Command::kInvalid},
                    ParseCase{"AFurtherWord", {"--install", "now"}, Command::kInvalid},
                    ParseCase{"AFurtherWordInOneArgument", {"--install now"}, Command::kInvalid},
                    ParseCase{"HelpWithAWord", {"--help", "me"}, Command::kInvalid},
                    ParseCase{"OnlyBlanks", {"   "}, Command::kInvalid},
                    ParseCase{"AnEmptyArgument", {""}, Command::kInvalid},
                    ParseCase{"ShortForm", {"-h"}, Command::kInvalid},
                    ParseCase{"OneDash", {"-install"}, Command::kInvalid},
                    ParseCase{"NoDash", {"install"}, Command::kInvalid},
                    ParseCase{"LongerOption", {"--debugx"}, Command::kInvalid},
                    ParseCase{"JsonAlone", {"--json"}, Command::kInvalid}),
    [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tollaven
