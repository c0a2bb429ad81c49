/*
 * Finds misspelled and repeated keys in a settings section and words them for the reader.
 * CheckSectionKeys walks the section's keys and asks ClosestKey for a suggestion, which ranks the
 * known keys by EditDistance; ProblemText turns each resulting problem into one line.
 */
#include "util/settings_keys.h"

#include <algorithm>
#include <map>

#include "base/ascii.h"
#include "platform/ini_reader.h"

namespace tollaven {
namespace {

// Optimal string alignment distance of two short texts, case ignored.
size_t EditDistance(std::string_view a, std::string_view b) {
  const std::string x = LowerAscii(a);
  const std::string y = LowerAscii(b);
  // d[i][j] is the distance between the first i characters of x and the first j of y. The first
  // row and column compare with an empty text, so they hold plain lengths.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Two neighbouring letters swapped cost one edit instead of two changes, so "floder" is one
      // away from "folder".
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[x.size()][y.size()];
}

}  // namespace

std::string ProblemText(const std::string& file, const SettingProblem& problem) {
  std::string text = file;
  if (problem.line > 0) text += ":" + std::to_string(problem.line);
  text += ": ";
  if (!problem.section.empty()) text += "[" + problem.section + "] ";
  if (!problem.key.empty()) text += problem.key + ": ";
  return text + problem.text;
}

std::string ClosestKey(std::string_view key, const std::vector<std::string>& known) {
  const size_t allowed = key.size() <= 4 ? 1 : 2;
  std::string best;
  // Starting one above the limit lets the strict comparison both enforce the limit and keep the
  // earliest candidate on a tie: "Regexp" is one edit from RegExp1 and RegExp2, and whichever is
  // listed first wins.
  size_t best_distance = allowed + 1;
  for (const std::string& candidate : known) {
    const size_t distance = EditDistance(key, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<SettingProblem> CheckSectionKeys(const IniReader& ini, const std::string& section,
                                             const std::vector<std::string>& known) {
  std::vector<std::string> lowered;
  for (const std::string& k : known) lowered.push_back(LowerAscii(k));
  std::vector<SettingProblem> problems;
  std::map<std::string, int> first_line;  // lowered key: the line that counts
  for (const IniReader::Occurrence& o : ini.Occurrences(section)) {
    const std::string key = LowerAscii(o.key);
    // emplace leaves an existing entry alone, so the map keeps the line of the first occurrence.
    const auto [first, inserted] = first_line.emplace(key, o.line);
    // Tested before the known keys, so a repeated unknown key is reported as unknown once and as a
    // repetition afterwards.
    if (!inserted) {
      problems.push_back({section, o.key, o.line,
                          "stands again; the one at line " + std::to_string(first->second) +
                              " counts and this one is ignored"});
      continue;
    }
    if (std::find(lowered.begin(), lowered.end(), key) != lowered.end()) continue;
    const std::string close = ClosestKey(o.key, known);
    problems.push_back(
        {section, o.key, o.line,
         close.empty() ? std::string("unknown key") : "unknown key; did you mean " + close + "?"});
  }
  return problems;
}

}  // namespace tollaven
