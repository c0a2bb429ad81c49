#include "cdr/field_rules.h"

#include <cstdint>

#include "util/date_helpers.h"
#include "util/error.h"
#include "util/pattern.h"
#include "util/text_helpers.h"
#include "util/time_helpers.h"

namespace tollaven {
namespace {

constexpr size_t kLongTokenLength = 16;
constexpr int kPulseLimit = 32768;

}  // namespace

void Tokens::Cut(std::string_view line) {
  tokens_.clear();
  if (line.empty()) return;
  // Every run of spaces separates two tokens, as a single space would after collapsing.
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      tokens_.push_back(line.substr(start));
      return;
    }
    tokens_.push_back(line.substr(start, space - start));
    start = line.find_first_not_of(' ', space);
    if (start == std::string_view::npos) {
      tokens_.emplace_back();
      return;
    }
  }
}

std::string_view Tokens::operator[](int k) const {
  if (k < 0 || k > Last()) {
    throw Error("token " + std::to_string(k) + " missing in line " + std::to_string(line_number_));
  }
  return tokens_[static_cast<size_t>(k)];
}

bool IsTrunkIdentifier(std::string_view token) { return MatchesPattern(token, "[AT]######"); }

std::string TrunkDigits(std::string_view token) {
  return token.empty() ? std::string() : std::string(token.substr(1));
}

std::string DnRule(std::string_view token) {
  std::string result;
  result.reserve(token.size());
  for (size_t i = 0; i < token.size();) {
    if (token.substr(i, 2) == "DN") {
      i += 2;
    } else {
      result += token[i++];
    }
  }
  return result;
}

std::string NormalisedTime(std::string_view token) { return SecToTime(TimeToSec(token)); }

int DatePosition(const Tokens& T1) { return T1[5].size() == 5 ? 5 : 6; }

void DateRule(clsCall& call, const Tokens& T1, int d, const ParserContext& context) {
  call.SetCallDate(FormatDate(T1[d], context.strDateFormat, context.clock));
}

void LongTokenRule(const Tokens& line, std::string& field) {
  for (const std::string_view token : line) {
    if (token.size() >= kLongTokenLength) {
      field = RemoveNonnumericChars(token);
      return;
    }
  }
}

void RingTimeRule(clsCall& call, const Tokens& T3) {
  if (T3.size() >= 1 && MatchesPattern(T3[0], "&##:##*")) {
    call.SetRingtime(std::string(T3[0].substr(1, 5)));
  }
}

void PulseRule(clsCall& call, const Tokens& T2) {
  if (T2.size() < 4 || !MatchesPattern(T2[1], "[0-9][0-9][0-9][0-9][0-9]")) return;
  int value = 0;
  for (const char c : T2[1]) value = value * 10 + (c - '0');
  if (value < kPulseLimit) call.SetPulse(static_cast<int16_t>(value));
}

void AccountCodeRule(clsCall& call, std::string_view letter, std::string& CarriedAccountCode) {
  call.SetAccountcode(CarriedAccountCode);
  if (letter == "N" || letter == "E") CarriedAccountCode.clear();
}

}  // namespace tollaven
