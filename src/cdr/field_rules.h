#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cdr/call.h"
#include "cdr/parser_context.h"

namespace tollaven {

// How the interpretation of one record ends.
enum class Outcome {
  kWritten,     // the call record goes to the export file
  kNotWritten,  // no line, the hand-over goes on
  kStop,        // no line for this record and the rest of its hand-over
};

// The tokens of one record line: the line with every run of spaces reduced to one space by
// RemoveMultipleSpaces, cut at every space. An empty line has no tokens; a leading or trailing
// space gives an empty token there. Reading a position the line lacks is a failure of the
// record. The tokens point into the object's own copy of the line, valid until the next Cut;
// the storage is kept from line to line.
class Tokens {
 public:
  explicit Tokens(int line_number) : line_number_(line_number) {}
  // A copy cuts the other's line again, so that its tokens point into its own copy.
  Tokens(const Tokens& other);
  Tokens& operator=(const Tokens& other);

  // Cuts the line, which must not be one of these tokens. A line that RemoveMultipleSpaces
  // refuses (reported there) has no tokens.
  void Cut(std::string_view line);

  size_t size() const { return tokens_.size(); }
  // The position of the last token, counted from 0; -1 for an empty line.
  int Last() const { return static_cast<int>(tokens_.size()) - 1; }
  // The token at position k. Throws an Error when the line has no such token.
  std::string_view operator[](int k) const {
    if (k < 0 || k > Last()) Missing(k);
    return tokens_[static_cast<size_t>(k)];
  }
  std::vector<std::string_view>::const_iterator begin() const { return tokens_.begin(); }
  std::vector<std::string_view>::const_iterator end() const { return tokens_.end(); }

 private:
  // Throws the Error of a position the line lacks.
  [[noreturn]] void Missing(int k) const;

  std::string line_;
  std::vector<std::string_view> tokens_;
  int line_number_;
};

// One record as the kinds read it: its letter and the tokens of its three lines.
struct PreparedRecord {
  std::string_view letter;
  Tokens T1{1};
  Tokens T2{2};
  Tokens T3{3};
};

// The state that the records of one hand-over share.
struct HandOverState {
  // The call record of the record before this one in the hand-over; none for the first.
  const clsCall* previous = nullptr;
  // Set once a leg takes its duration from an end time; cleared by every "N" and "S" record.
  bool end_time_flag = false;
  // Why the record stopped the hand-over, in words, when a kind returned a stop.
  std::string_view stop_reason;
  // The text of a reason made for the record (stop_reason may point into it).
  std::string stop_text;
};

// What a kind handler is given besides the call record it fills.
struct KindInput {
  const PreparedRecord& record;
  HandOverState& state;
  ParserContext& context;
};

// A stop of the record's kind, with the reason that the record's trace gives for it.
inline Outcome Stop(const KindInput& in, std::string_view reason) {
  in.state.stop_reason = reason;
  return Outcome::kStop;
}

// Shared field rules of the kinds.

// The pattern "##:##", tested character by character (the ring time's form, for the ring-time
// rule and the export line's ring time check): MatchesPattern, which reads its pattern as it
// goes, is many times slower for it (routines_bench), and a record meets it twice.
bool IsHoursMinutes(std::string_view text);

// A token of the form "[AT]######": the letter A or T and six digits.
bool IsTrunkIdentifier(std::string_view token);
// The token without its first character: a view into the token.
std::string_view TrunkDigits(std::string_view token);
// The token with every "DN" removed, scanning from left to right.
std::string DnRule(std::string_view token);
// SecToTime of TimeToSec: "12:34" becomes "12:34:00", an unreadable token "00:00:00".
std::string NormalisedTime(std::string_view token);
// 5 when T1[5] is exactly five characters long, 6 otherwise.
int DatePosition(const Tokens& T1);
// CallDate from FormatDate of T1[d]. A date that cannot be read (a five-character date whose
// day or month is not a number) makes the record one that cannot be used: instead of an empty
// CallDate, which the export line would give as 30 December 1899, the record stops, with
// the reason 'its date "ab/cd" cannot be read (...)'. False on a stop.
[[nodiscard]] bool DateRule(clsCall& call, const Tokens& T1, int d, const KindInput& in);
// The digits of the first token of 16 characters or more of the line, into `field` (which may be
// a field of the call record, filled in place); without such a token `field` keeps its value.
void LongTokenRule(const Tokens& line, std::string& field);
// Ringtime from "&##:##" at the start of T3[0]; otherwise Ringtime is left unset.
void RingTimeRule(clsCall& call, const Tokens& T3);
// Pulse from a five-digit T2[1] below 32768 when line 2 has at least four tokens.
void PulseRule(clsCall& call, const Tokens& T2);
// Accountcode from CarriedAccountCode, which the closing records "N" and "E" then empty.
void AccountCodeRule(clsCall& call, std::string_view letter, std::string& CarriedAccountCode);

}  // namespace tollaven
