#include "ingest/capture_pass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/regexp-pcre2.h"
#include "util/pattern.h"

namespace tollaven {
namespace {

TEST(MakeItSafeTest, RemovesLineBreaksThenTrimsBlanks) {
  const struct {
    const char* value;
    const char* safe;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  00 00012 0000 000  ", "00 00012 0000 000"},
      {"O'Brien's", "O'Brien's"},  // quotes stay single
      {"a\r\nb\rc\nd", "abcd"},    // every CR and LF goes, also alone
      {" \r\n x \r\n", "x"},       // blanks the removal brought to the ends go too
      {"\tx\t", "\tx\t"},          // only the space is a blank
      {"&00:05", "&00:05"},
  };
  std::string scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(MakeItSafe(c.value, scratch), c.safe) << c.value;
  }
}

TEST(TrunkOfTest, TakesTheDigitsAfterTheLetterOfTheFirstLayoutThatFits) {
  const struct {
    const char* record;
    const char* trunk;
  } cases[] = {
      // Layout 1: both parties are trunks; the first one counts.
      {"N 007 00 T000201 T000202 14/02 12:00 00:05:00 0987654321", "000201"},
      {"N 007 00 A000201 T000202 14/02 12:00", "000201"},
      // Layout 2: an extension calls out over a trunk.
      {"N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n   00 00012\r\n&00:05",
       "000123"},
      {"S 006 00 DN2016  A000125 14/02 11:00 00:02:00", "000125"},
      // Layout 3: a trunk calls in to an extension.
      {"N 002 00 T000123 DN2012  14/02 09:10 00:02:00", "000123"},
      {"E 006 00 T000125 DN2018  14/02 11:05 00:01:00\r\n   00 00000", "000125"},
      // No layout: extension to extension, a lower-case letter, too short, wrong widths.
      {"L 004 00 DN2013  DN2014  14/02 10:00 00:00:45", ""},
      {"N 009 00 DN3004  t000204 14/02 14:00 00:00:30 5550000", ""},
      {"N 009 00 t000204 DN3004  14/02", ""},
      {"N 007 00 T000201 T00020", ""},
      {"N 07 00 T000201 T000202 14/02", ""},
      {"N 009 00 DN3004  T00020X 14/02", ""},
      // Layout 2 takes any seven characters before the second party.
      {"N 007 00 T00020X T000202 14/02", "000202"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(TrunkOf(c.record)), c.trunk) << c.record;
  // The layout is tested against the whole record, so exactly 24 characters pass too.
  EXPECT_EQ(TrunkOf("N 007 00 T000201 T000202"), "000201");
}

// The trunk as the three layout patterns give it, tried in order.
std::string TrunkByPatterns(std::string_view record) {
  if (record.size() < 24) return "";
  const std::string head(record.substr(0, 24));
  if (MatchesPattern(head, "? ### ## [AT]###### [AT]######*")) return head.substr(10, 6);
  if (MatchesPattern(head, "? ### ## ??????? [AT]######*")) return head.substr(18, 6);
  if (MatchesPattern(head, "? ### ## [AT]###### ???????*")) return head.substr(10, 6);
  return "";
}

TEST(TrunkOfTest, GivesWhatTheLayoutPatternsGiveForEveryCharacterChanged) {
  const char* records[] = {
      "N 007 00 T000201 T000202 14/02",
      "N 001 00 DN2011  T000123 14/02",
      "N 002 00 T000123 DN2012  14/02",
      "L 004 00 DN2013  DN2014  14/02",
  };
  const char replacements[] = {' ', '0', '9', 'A', 'T', 't', 'X', '/', '\xC4'};
  for (const std::string record : records) {
    for (size_t at = 0; at < 24; ++at) {
      for (const char c : replacements) {
        std::string changed = record;
        changed[at] = c;
        EXPECT_EQ(std::string(TrunkOf(changed)), TrunkByPatterns(changed)) << changed;
      }
    }
  }
}

TEST(RemoveNulsAndBlankLinesTest, RemovesNulsThenLinesOfBlanks) {
  const struct {
    const char* name;
    std::string text;
    std::string cleaned;
  } cases[] = {
      {"no blank line", "N 1\r\n 00\r\n", "N 1\r\n 00\r\n"},
      {"blank lines first, between and last", "\r\n  \r\nN 1\r\n\r\n \r\nN 2\r\n   \r\n",
       "N 1\r\nN 2\r\n"},
      {"a line of blanks without its CR LF stays", "N 1\r\n   ", "N 1\r\n   "},
      {"blanks before text stay", "N 1\r\n   00\r\n", "N 1\r\n   00\r\n"},
      {"a tab is no blank", "\t\r\nN", "\t\r\nN"},
      {"NULs anywhere go", std::string("N\0 1\0\r\n\0", 8), "N 1\r\n"},
      {"NULs inside a blank line", std::string(" \0 \r\0\nN", 7), "N"},
      {"a line starts after a lone LF", "N 1\n  \r\nN 2", "N 1\nN 2"},
      {"a line starts after a lone CR", "N 1\r  \r\nN 2", "N 1\rN 2"},
      {"a CR before a blank line", "\r\r\n", "\r"},
      {"blanks before a lone LF stay", "N 1\r\n  \nN 2", "N 1\r\n  \nN 2"},
      {"blanks at the end of a line of text stay", "N 1  \r\n  \r\n 00 \r\n\r\n&1 \r\n",
       "N 1  \r\n 00 \r\n&1 \r\n"},
      {"nothing", "", ""},
      {"nothing but NULs", std::string("\0\0", 2), ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    RemoveNulsAndBlankLines(text);
    EXPECT_EQ(text, c.cleaned) << c.name;
  }
}

// Every text of up to eight of the characters that matter, cleaned as before: the NULs erased,
// then the blank-line pattern replaced by nothing with the pass's switches.
TEST(RemoveNulsAndBlankLinesTest, CleansEveryShortTextAsTheBlankLinePatternDoes) {
  Pcre2RegExp regexp;
  regexp.SetGlobal(true);
  regexp.SetIgnoreCase(true);
  regexp.SetMultiline(true);
  regexp.SetPattern("^ *\r\n");
  const char alphabet[] = {'\0', ' ', '\r', '\n', 'N'};
  std::string text;
  std::vector<size_t> digits;
  for (size_t length = 0; length <= 8; ++length) {
    digits.assign(length, 0);
    while (true) {
      text.clear();
      for (const size_t d : digits) text += alphabet[d];
      std::string expected = text;
      std::erase(expected, '\0');
      expected = regexp.Replace(expected, "");
      std::string cleaned = text;
      RemoveNulsAndBlankLines(cleaned);
      ASSERT_EQ(cleaned, expected) << testing::PrintToString(text);
      size_t i = 0;
      while (i < length && ++digits[i] == std::size(alphabet)) digits[i++] = 0;
      if (i == length) break;
    }
  }
}

TEST(MaxCaptureFileSizeTest, IsAnEighthOfTheMachinesMemoryOrOfTheProcesssLimitIfLess) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  const struct {
    int64_t physical;
    int64_t limit;
    int64_t largest;
  } cases[] = {
      {8192 * kMiB, 0, 1024 * kMiB},
      {8192 * kMiB, 400 * kMiB, 50 * kMiB},  // a cgroup's MemoryMax=400M
      {1024 * kMiB, 4096 * kMiB, 128 * kMiB},
      {0, 400 * kMiB, 50 * kMiB},
      {0, 0, 256 * kMiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaxCaptureFileSize(c.physical, c.limit), c.largest) << c.physical << " " << c.limit;
  }
}

// The cleaning says once, before its first change, that it changes the text, and never when it
// leaves the text as it is.
TEST(RemoveNulsAndBlankLinesTest, SaysBeforeItChangesTheText) {
  const struct {
    std::string text;
    bool changes;
  } cases[] = {
      {"N 1\r\n   00\r\n&1\r\n", false},
      {"N 1\r\n 00 \r x\r\n", false},  // a CR alone ends no blank line
      {std::string("N 1\0\r\n", 6), true},
      {"N 1\r\n\r\nN 2\r\n", true},
      {"N 1\r\n    \r\nN 2\r\n  \r\n", true},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    int calls = 0;
    RemoveNulsAndBlankLines(text, [&] {
      EXPECT_EQ(text, c.text);
      ++calls;
    });
    EXPECT_EQ(calls, c.changes ? 1 : 0) << c.text;
    std::string cleaned = c.text;
    RemoveNulsAndBlankLines(cleaned);
    EXPECT_EQ(text, cleaned) << c.text;
    EXPECT_EQ(text != c.text, c.changes) << c.text;
  }
}

TEST(SplitRecordTest, KeepsTheFirstThreeLines) {
  const struct {
    const char* record;
    const char* lines[3];
  } cases[] = {
      {"N 1", {"N 1", "", ""}},
      {"N 1\r\n 00", {"N 1", " 00", ""}},
      {"N 1\r\n 00\r\n&1", {"N 1", " 00", "&1"}},
      {"N 1\r\n 00\r\n&1\r\n&2", {"N 1", " 00", "&1"}},
      {"N 1\r\n\r\n&1", {"N 1", "", "&1"}},
      {"N 1\n 00\r x", {"N 1\n 00\r x", "", ""}},  // only CR LF splits
      {"", {"", "", ""}},
  };
  for (const auto& c : cases) {
    const RecordLines lines = SplitRecord(c.record);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines.line[i], c.lines[i]) << c.record << " " << i;
  }
}

// The lines of one look at a record are those of SplitRecord, each made safe by MakeItSafe, for
// line ends and lone CRs and LFs at every place within the eight bytes looked at together.
TEST(SafeRecordLinesTest, GivesTheSafeLinesOfSplitRecord) {
  const struct {
    const char* name;
    std::string record;
  } cases[] = {
      {"one line", "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789"},
      {"three lines", "N 001 00 DN2011  T000123\r\n   00 00012 0000\r\n&00:05"},
      {"more than three lines", "N 1\r\n 00\r\n&1\r\n&2\r\n&3"},
      {"an empty line between", "N 1\r\n\r\n&1"},
      {"line ends only", "\r\n\r\n\r\n\r\n"},
      {"a CR LF at the end", "N 1 \r\n"},
      {"a lone CR and LF", "N 1\n 00\r x"},
      {"a lone CR before a CR LF", "N 1\r\r\n 00 \r\n\n&1"},
      {"a lone LF after a CR LF", "N 1\r\n\n 00"},
      {"a CR at the very end", "N 1\r"},
      {"blanks to trim", "   N 1   \r\n      \r\n  &1  \r\n  &2  "},
      {"a tab stays", "\tN 1\t\r\n\t"},
      {"bytes above 127", "N \xE9\xFF 1\r\n \x80\r\n&\xA0"},
      {"empty", ""},
  };
  std::string scratch[3];
  std::string reference[3];
  for (const auto& c : cases) {
    // Each record also after one to nine bytes more, so that each byte meets each place of a
    // group of eight.
    for (size_t shift = 0; shift < 10; ++shift) {
      const std::string record = std::string(shift, 'x') + c.record;
      const RecordLines split = SplitRecord(record);
      const SafeRecord safe = SafeRecordLines(record, scratch);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(safe.line[i], MakeItSafe(split.line[i], reference[i]))
            << c.name << ", shift " << shift << ", line " << i;
      }
    }
  }
}

TEST(SafeRecordLinesTest, TellsWhetherTheRecordIsAscii) {
  const struct {
    std::string record;
    bool ascii;
  } cases[] = {
      {"N 001 00 DN2011  T000123\r\n   00 00012\r\n&00:05", true},
      {"\xE9N 001", false},                    // the prefix
      {"N 001 00 DN2011  T00012\xE9", false},  // the last byte of a group of eight
      {"N 1\r\n 00\r\n&1\xFF", false},         // the third line's last byte
      {"N 1\r\n \x80", false},
      {"", true},
  };
  std::string scratch[3];
  for (const auto& c : cases) {
    EXPECT_EQ(SafeRecordLines(c.record, scratch).ascii, c.ascii) << c.record;
  }
}

// The unmatched text of a cleaned capture text, with the matches given as the text's pieces in
// brackets: what is outside the brackets, less the line end of the record before and pieces of
// blanks, each piece ending with a line end.
struct UnmatchedCase {
  const char* name;
  const char* text;  // "[" and "]" mark the matches and are no part of the text
  const char* unmatched;
  int64_t lines;
};
void PrintTo(const UnmatchedCase& c, std::ostream* os) { *os << c.name; }

class AppendUnmatchedTextTest : public testing::TestWithParam<UnmatchedCase> {};

TEST_P(AppendUnmatchedTextTest, KeepsWhatNoMatchCovers) {
  std::string text;
  std::vector<RegExpMatch> matches;
  for (const char* c = GetParam().text; *c != '\0'; ++c) {
    if (*c == '[') {
      matches.push_back({text.size(), 0});
    } else if (*c == ']') {
      matches.back().length = text.size() - matches.back().offset;
    } else {
      text += *c;
    }
  }
  std::string out = "before\r\n";
  EXPECT_EQ(AppendUnmatchedText(text, matches, out), GetParam().lines);
  EXPECT_EQ(out, std::string("before\r\n") + GetParam().unmatched);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, AppendUnmatchedTextTest,
    testing::Values(UnmatchedCase{"AllMatched", "[N 1]\r\n[N 2]\r\n", "", 0},
                    UnmatchedCase{"NoMatchAtAll", "one\r\ntwo", "one\r\ntwo\r\n", 2},
                    UnmatchedCase{"BeforeTheFirst", "head\r\n[N 1]\r\n", "head\r\n", 1},
                    UnmatchedCase{"Between", "[N 1]\r\n& 0\r\nC 0\r\n[N 2]", "& 0\r\nC 0\r\n", 2},
                    UnmatchedCase{"AfterTheLastWithoutLineEnd", "[N 1]\r\ntail", "tail\r\n", 1},
                    UnmatchedCase{"TheRestOfAMatchedLine", "[N 1] rest\r\n[N 2]", " rest\r\n", 1},
                    UnmatchedCase{"BlanksAfterARecord", "[N 1]   \r\n[N 2]\r\n  ", "", 0},
                    UnmatchedCase{"LoneLineFeedsStay", "[N 1]\na\nb\n", "\na\nb\n", 2},
                    UnmatchedCase{"ATabIsText", "[N 1]\r\n\t\r\n", "\t\r\n", 1}),
    [](const testing::TestParamInfo<UnmatchedCase>& p) { return std::string(p.param.name); });

TEST(UnmatchedTextHeaderTest, NamesTheFileAndTheCountAndIsReadBackAsAHeader) {
  EXPECT_EQ(UnmatchedTextHeader("7_0102.med", 4),
            "; 7_0102.med: 4 lines not matched by the record pattern");
  EXPECT_EQ(UnmatchedTextHeader("7_0102.med", 1),
            "; 7_0102.med: 1 line not matched by the record pattern");
  for (const int64_t lines : {1, 4}) {
    EXPECT_TRUE(IsRejectHeader(UnmatchedTextHeader("7_0102.med", lines))) << lines;
  }
  // The form written before the count took the singular.
  EXPECT_TRUE(IsRejectHeader("; 7_0102.med: 1 lines not matched by the record pattern"));
  EXPECT_FALSE(IsRejectHeader("; 7_0102.med: 1 not matched by the record pattern"));
  EXPECT_FALSE(IsRejectHeader("; 7_0102.med: x lines not matched by the record pattern"));
}

}  // namespace
}  // namespace tollaven
