/*
 * Checks the three record pattern settings as one pattern. CheckRecordPattern joins them, has the
 * engine compile the result and turns a compile error into a message that names the setting at
 * fault; a pattern that compiles is then searched, value by value, for text that reads as a
 * comment. The engine is left holding the joined pattern.
 */
#include "service/record_pattern.h"

#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/regexp.h"
#include "service/settings.h"

namespace tollaven {
namespace {

// The comment text a warning quotes at most.
constexpr size_t kQuotedCharacters = 40;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Which setting the offset of the joined pattern falls in, and the offset within it: the values
// are joined with CR LF, and the CR LF before a value counts as its own.
std::string WhereInSettings(const RecordPatternSettings& pattern, size_t offset) {
  // With a first value of 8 characters the second starts at 10: offset 20 is RegExp2 at 10, and
  // offset 9, between CR and LF, is RegExp2 at 0.
  const std::string* values[] = {&pattern.regexp1, &pattern.regexp2, &pattern.regexp3};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = start + values[i]->size();
    // Testing i == 2 first keeps values[i + 1] inside the array.
    const bool last = i == 2 || values[i + 1]->empty();
    if (offset <= end || last) {
      const size_t within = offset < start ? 0 : offset - start;
      return "RegExp" + std::to_string(i + 1) + " at offset " + std::to_string(within);
    }
    start = end + 2;
  }
  return "RegExp1 at offset " + std::to_string(offset);
}

}  // namespace

std::string CommentInValueWarning(const std::string& key, const std::string& value) {
  for (size_t at = value.find(" ;"); at != std::string::npos; at = value.find(" ;", at + 1)) {
    size_t text = at + 2;
    while (text < value.size() && IsBlank(value[text])) ++text;
    // Without a letter after the blanks the ";" may belong to the pattern, so the search goes on
    // to the next " ;".
    if (text == value.size() || !IsAsciiLetter(value[text])) continue;
    std::string quoted = value.substr(at + 1);
    if (quoted.size() > kQuotedCharacters) quoted = quoted.substr(0, kQuotedCharacters) + "...";
    return key + " contains \"" + quoted + "\"; a ; inside a value belongs to the value";
  }
  return {};
}

std::vector<std::string> CheckRecordPattern(RegExp& engine, const RecordPatternSettings& pattern) {
  if (pattern.regexp1.empty()) throw Error("Regular expression can not be empty (RegExp1)");
  const std::string joined = JoinRecordPattern(pattern.regexp1, pattern.regexp2, pattern.regexp3);
  try {
    std::vector<RegExpMatch> matches;
    engine.SetPattern(joined);
    // The matches are thrown away; running over an empty text serves to bring out a compile error
    // from either call.
    engine.Execute(std::string_view(""), matches);
  } catch (const RegExpCompileError& e) {
    throw Error("The record pattern does not compile: " + e.message() + " at offset " +
                std::to_string(e.offset()) + ", in " + WhereInSettings(pattern, e.offset()));
  }
  std::vector<std::string> warnings;
  const std::pair<const char*, const std::string*> keys[] = {
      {"RegExp1", &pattern.regexp1}, {"RegExp2", &pattern.regexp2}, {"RegExp3", &pattern.regexp3}};
  // At most one warning a value, in the order of the settings.
  for (const auto& [key, value] : keys) {
    std::string warning = CommentInValueWarning(key, *value);
    if (!warning.empty()) warnings.push_back(std::move(warning));
  }
  return warnings;
}

}  // namespace tollaven
