#include "cdr/record_parser.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "cdr/call.h"
#include "cdr/continuation_legs.h"
#include "cdr/field_rules.h"
#include "cdr/single_record_kinds.h"
#include "util/pattern.h"
#include "util/report.h"
#include "util/unique_id.h"

namespace tollaven {
namespace {

// Line 1 with a blank terminating identifier (columns 17 to 25 blank before the date), and with
// a blank originating one (columns 9 to 17 blank). Each has nine spaces in a row.
constexpr std::string_view kBlankTerminating = "? ### ## ???????         ##/## *";
constexpr std::string_view kBlankOriginating = "? ### ##         ??????? ##/## *";
constexpr std::string_view kNotAvailable = "N/A";

// Whether the line has blanks in every column from `first` to `last` (counted from 0): the
// part of a blank-identifier pattern that most lines fail, tested before the whole pattern.
bool BlankColumns(std::string_view line, size_t first, size_t last) {
  if (line.size() <= last) return false;
  for (size_t i = first; i <= last; ++i) {
    if (line[i] != ' ') return false;
  }
  return true;
}

// The interpretation of one hand-over, record by record.
class Interpretation {
 public:
  Interpretation(int32_t site_id, CallSink& calls, ParserContext& context, ParserScratch& scratch)
      : site_id_(site_id),
        calls_(calls),
        context_(context),
        group_id_(scratch.group_id),
        line1_(scratch.line1),
        record_(scratch.record),
        calls_of_records_(scratch.calls) {
    CreateGUID(context.guids, context.random, group_id_);
  }

  // Why the hand-over stopped, after Interpret returned false.
  std::string_view stop_reason() const { return stop_reason_; }

  // Interprets the next record; false when the hand-over stops there.
  bool Interpret(const clsBuffer& buffer) {
    record_.T1.Cut(FillBlankIdentifier(buffer.Line1()));
    record_.T2.Cut(buffer.Line2());
    record_.T3.Cut(buffer.Line3());
    record_.letter = buffer.Prefix();

    // The record before this one keeps its call record in the other of the two.
    clsCall& call = calls_of_records_[current_];
    call.Clear();
    call.SetSiteID(site_id_);
    call.SetPrefix(buffer.Prefix());
    const std::string_view letter = record_.letter;
    if (letter == "B" || letter == "N" || letter == "L") group_id_.clear();
    if (record_.T1.size() < 4) {
      stop_reason_ = "line 1 has fewer than 4 tokens";
      return false;
    }

    const Outcome outcome = Dispatch(call);
    DateChecks* checks = context_.date_checks;
    if (checks != nullptr && checks->example_needs_row) {
      checks->rowid = buffer.RowID();
      checks->example_needs_row = false;
    }
    switch (outcome) {
      case Outcome::kWritten:
        calls_.Take(buffer, call, group_id_);
        break;
      case Outcome::kNotWritten:
        break;
      case Outcome::kStop:
        stop_reason_ = state_.stop_reason;
        return false;
    }
    state_.previous = &call;
    current_ ^= 1;
    return true;
  }

 private:
  // Line 1 with "N/A" written over the start of a blank identifier's columns: the line itself
  // when it has none, and otherwise its copy in line1_.
  std::string_view FillBlankIdentifier(const std::string& line1) {
    size_t at = 0;
    if (BlankColumns(line1, 16, 24) && MatchesPattern(line1, kBlankTerminating)) {
      at = 17;
    } else if (BlankColumns(line1, 8, 16) && MatchesPattern(line1, kBlankOriginating)) {
      at = 9;
    } else {
      return line1;
    }
    line1_.assign(line1);
    line1_.replace(at, kNotAvailable.size(), kNotAvailable);
    return line1_;
  }

  Outcome Dispatch(clsCall& call) {
    const KindInput in{record_, state_, context_};
    const std::string_view letter = record_.letter;
    if (letter == "A") return InterpretA(in, call);
    if (letter == "B") return InterpretB(in, call);
    if (letter == "L") return InterpretL(in, call);
    if (letter == "S" || letter == "N") return InterpretCallRecord(in, call);
    if (letter == "X" || letter == "E") return InterpretLeg(in, call);
    return Outcome::kNotWritten;
  }

  const int32_t site_id_;
  CallSink& calls_;
  ParserContext& context_;
  std::string& group_id_;
  HandOverState state_;
  std::string_view stop_reason_;
  std::string& line1_;
  PreparedRecord& record_;
  clsCall (&calls_of_records_)[2];
  int current_ = 0;  // which of the two the next record fills
};

// The failing record whole, with its site and where it came from: with backup off this report
// is the only trace left of it.
std::string DescribeFailure(const char* what, int32_t site_id, const clsBuffer& buffer,
                            SetAsideSink* sink) {
  std::string origin;
  if (sink != nullptr) {
    try {
      origin = sink->Origin(buffer.RowID());
    } catch (...) {
      // Where the record came from is left out; the failure is reported all the same.
    }
  }
  return "record " + std::to_string(buffer.RowID()) + " (" + buffer.Prefix() + ") of site " +
         std::to_string(site_id) + origin + ": " + what + " | " + buffer.Line1() + " | " +
         buffer.Line2() + " | " + buffer.Line3();
}

// Gives the records from `first` on to the sink, "A" records excepted (their account code
// went to the calls after them): the record at `first` with `reason`, each later one as
// following it.
void SetAsideFrom(const BufferGroup& colBuffer, size_t first, const std::string& reason,
                  SetAsideSink& sink) {
  std::string following;
  for (size_t i = first; i < colBuffer.size(); ++i) {
    const clsBuffer& buffer = colBuffer[i];
    if (buffer.Prefix() == "A") continue;
    if (i == first) {
      sink.SetAside(buffer, reason);
      continue;
    }
    if (following.empty()) {
      following = "follows row " + std::to_string(colBuffer[first].RowID()) +
                  " of its call, which " + reason;
    }
    sink.SetAside(buffer, following);
  }
}

// Hands every RowID of the hand-over to the delete list, first to last, and empties the group.
// Throws only when memory runs out, and then before it changed anything.
void FinishHandOver(BufferGroup& colBuffer, std::vector<int32_t>& colDelete) {
  // Growing by at least half: an exact reserve would copy the site's whole list at every
  // hand-over.
  const size_t needed = colDelete.size() + colBuffer.size();
  if (needed > colDelete.capacity()) {
    colDelete.reserve(std::max(needed, colDelete.capacity() + colDelete.capacity() / 2));
  }
  for (const clsBuffer& buffer : colBuffer) colDelete.push_back(buffer.RowID());
  colBuffer.clear();
}

}  // namespace

void WriteFromBuffer(int32_t site_id, BufferGroup& colBuffer, std::vector<int32_t>& colDelete,
                     CallSink& calls, ParserContext& context, ParserScratch& scratch,
                     SetAsideSink* set_aside) {
  size_t current = 0;
  bool interpreting = false;
  bool ended_early = false;
  std::string reason;
  // A failure is reported with the failing record whole, and ends the interpretation like a
  // stop, at the record it came at.
  const auto report = [&](const char* error) {
    ended_early = true;
    if (set_aside != nullptr) reason = std::string("failed: ") + error;
    ReportTrapped(context.errors,
                  interpreting && current < colBuffer.size()
                      ? DescribeFailure(error, site_id, colBuffer[current], set_aside)
                      : std::string(error),
                  "WriteFromBuffer", "site " + std::to_string(site_id));
  };
  TrapWith(report, [&] {
    Interpretation interpretation(site_id, calls, context, scratch);
    interpreting = true;
    for (; current < colBuffer.size(); ++current) {
      if (!interpretation.Interpret(colBuffer[current])) {
        ended_early = true;
        if (set_aside != nullptr) {
          reason = "stopped: " + std::string(interpretation.stop_reason());
        }
        break;
      }
    }
  });
  // The records set aside get their trace before their rows can go.
  if (ended_early && set_aside != nullptr && current < colBuffer.size()) {
    SetAsideFrom(colBuffer, current, reason, *set_aside);
  }
  FinishHandOver(colBuffer, colDelete);
}

}  // namespace tollaven
