#pragma once

#include <string>
#include <vector>

namespace tollaven {

class RegExp;

// The record pattern's three settings as the INI file gives them.
struct RecordPatternSettings {
  std::string regexp1;
  std::string regexp2;
  std::string regexp3;
};

// Checks the record pattern before any pass uses it: RegExp1 to RegExp3 joined (as
// JoinRecordPattern joins them) are compiled by `engine` with its switches as they are set, with
// the JIT where the engine has one, and the compiled pattern is kept by the engine for the
// passes. Returns the warnings the values deserve, one text each (none for a sound pattern):
// a value with " ;" followed by what reads as a comment ("RegExp2 contains "; the second
// line"; a ; inside a value belongs to the value"), which is valid but almost always a
// mistake.
//
// Throws an Error when RegExp1 is empty or the joined pattern does not compile: "The record
// pattern does not compile: " and the compiler's message, its offset in the joined pattern and
// which setting holds it ("missing closing parenthesis at offset 12, in RegExp2 at offset 3").
std::vector<std::string> CheckRecordPattern(RegExp& engine, const RecordPatternSettings& pattern);

// The warning a value of one of the three settings deserves, or empty: see CheckRecordPattern.
std::string CommentInValueWarning(const std::string& key, const std::string& value);

}  // namespace tollaven
