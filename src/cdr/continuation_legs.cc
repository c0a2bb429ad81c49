/*
 * Turns an "X" or "E" record into a call that continues the one before it. InterpretLeg picks one
 * of three forms from the trunk identifiers in tokens 3 and 4, sets start time and date, and then
 * lets the form's function fill in the rest. The order matters: the duration may be worked out
 * from the start time, so that must be set first. What a leg does not state itself is copied from
 * the previous call, and the end-time flag in the shared state carries over from leg to leg.
 */
#include "cdr/continuation_legs.h"

#include <string>

#include "base/error.h"
#include "util/time_helpers.h"

namespace tollaven {
namespace {

enum class LegForm { kBetweenTrunks = 1, kIncoming = 2, kOutgoing = 3 };

// The duration of a leg: from an end time (the time token after the date) or from its duration
// token. Reads CallTime, which is the leg's start.
void DurationRule(const KindInput& in, clsCall& call, LegForm form, int d) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  const int last = T1.Last();
  // With the date at d, token d+1 is a time and d+2 a duration. An "X" ending in its time, such as
  // "14/02 10:05" with a start of 10:02:00, lasts 00:03:00 and sets the flag. A later "E" then
  // uses its time even if a duration token follows.
  if ((r.letter == "X" && last == d + 1) || (r.letter == "E" && in.state.end_time_flag)) {
    call.SetCallDuration(SubTime(T1[d + 1], call.CallTime()));
    in.state.end_time_flag = true;
  } else if (last >= d + 2) {
    call.SetCallDuration(NormalisedTime(T1[d + 2]));
  } else if (last == d + 1) {
    // An "E" without a duration token gets here while the flag is unset, and leaves it so.
    call.SetCallDuration(SubTime(T1[d + 1], call.CallTime()));
  } else if (form == LegForm::kIncoming && d == 6) {
    call.SetCallDuration("00:00:00");
  } else {
    call.SetCallDuration(SubTime(T1[d + 1], call.CallTime()));  // the time is missing: fails
  }
}

void LegBetweenTrunks(const KindInput& in, clsCall& call, const clsCall& previous, int d) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  call.SetCallType(1);
  call.SetLine(TrunkDigits(T1[4]));
  call.SetExtra(TrunkDigits(T1[3]));
  call.SetExtension(previous.Extension());
  // The call record is fresh: its number is empty until a long token fills it.
  LongTokenRule(r.T2, call.PhonenumberText());
  if (call.Phonenumber().empty()) LongTokenRule(r.T3, call.PhonenumberText());
  DurationRule(in, call, LegForm::kBetweenTrunks, d);
  AccountCodeRule(call, r.letter, in.context.CarriedAccountCode);
  RingTimeRule(call, r.T3);
  PulseRule(call, r.T2);
}

// Applies neither the account-code rule nor the pulse rule, so an incoming "E" leaves the carried
// account code as it is.
void IncomingLeg(const KindInput& in, clsCall& call, const clsCall& previous, int d) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  call.SetCallType(0);
  call.SetLine(TrunkDigits(T1[3]));
  call.SetExtension(DnRule(T1[4]));
  // Copied from leg to leg, so the caller's number from the start record reaches the last leg.
  call.SetPhonenumber(previous.Phonenumber());
  DurationRule(in, call, LegForm::kIncoming, d);
  RingTimeRule(call, r.T3);
}

void OutgoingLeg(const KindInput& in, clsCall& call, const clsCall& previous, int d) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  call.SetCallType(1);
  call.SetExtension(DnRule(T1[3]));
  call.SetLine(TrunkDigits(T1[4]));
  call.SetPhonenumber(previous.Phonenumber());
  DurationRule(in, call, LegForm::kOutgoing, d);
  // Comes after the duration rule, which can throw: a leg that fails there has not touched the
  // carried account code.
  AccountCodeRule(call, r.letter, in.context.CarriedAccountCode);
  RingTimeRule(call, r.T3);
  PulseRule(call, r.T2);
}

}  // namespace

Outcome InterpretLeg(const KindInput& in, clsCall& call) {
  if (in.state.previous == nullptr) {
    throw Error("a leg needs the record of the call it continues before it in its hand-over");
  }
  const clsCall& previous = *in.state.previous;
  const Tokens& T1 = in.record.T1;
  const bool originating_trunk = IsTrunkIdentifier(T1[3]);
  const bool terminating_trunk = IsTrunkIdentifier(T1[4]);
  // Without a trunk on the originating side the form is outgoing, whatever token 4 holds. The form
  // between trunks has no check of the previous call type below.
  const LegForm form = !originating_trunk  ? LegForm::kOutgoing
                       : terminating_trunk ? LegForm::kBetweenTrunks
                                           : LegForm::kIncoming;
  // Found before the call types are checked, so a line that ends too early for a date fails even
  // where its form would stop.
  const int d = DatePosition(T1);
  if (form == LegForm::kIncoming && previous.CallType() != 0) {
    return Stop(in,
                "an incoming leg (trunk on the originating side) follows a call that is not "
                "incoming (call type 0)");
  }
  if (form == LegForm::kOutgoing && previous.CallType() != 1) {
    return Stop(in,
                "an outgoing leg (no trunk on the originating side) follows a call that is "
                "not outgoing (call type 1)");
  }

  // Every form: the leg starts where the previous call ended, on the date of its own record.
  call.SetCallTime(AddTime(previous.CallTime(), previous.CallDuration()));
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;

  switch (form) {
    case LegForm::kBetweenTrunks:
      LegBetweenTrunks(in, call, previous, d);
      break;
    case LegForm::kIncoming:
      IncomingLeg(in, call, previous, d);
      break;
    case LegForm::kOutgoing:
      OutgoingLeg(in, call, previous, d);
      break;
  }
  return Outcome::kWritten;
}

}  // namespace tollaven
