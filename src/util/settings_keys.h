#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollaven {

class IniReader;

// One thing wrong with a settings file, named where it stands.
struct SettingProblem {
  std::string section;  // as the program names it ("TollavenSvc"); empty for the whole file
  std::string key;      // as written; empty for the section as a whole
  int line = 0;         // the line it stands on, from 1; 0 when no line says it (a missing key)
  std::string text;     // what is wrong, as "unknown key; did you mean Interval?"
};

// "<file>:<line>: [<section>] <key>: <text>", the line, the section and the key left out where
// they are not known. Fails in no way.
std::string ProblemText(const std::string& file, const SettingProblem& problem);

// The known key closest to `key` by edit distance with case ignored (a letter left out, added,
// changed or two swapped count one each), when it is close enough to be a typing error: at
// most one edit for keys of up to four characters, two for longer ones. Empty otherwise.
std::string ClosestKey(std::string_view key, const std::vector<std::string>& known);

// The keys of `section` that none of `known` names (compared without case), each with the
// closest known key where there is one, and every repetition of a key after its first
// occurrence, which counts: in the order they stand in the file.
std::vector<SettingProblem> CheckSectionKeys(const IniReader& ini, const std::string& section,
                                             const std::vector<std::string>& known);

}  // namespace tollaven
