#include "cdr/single_record_kinds.h"

#include <string>

#include "util/text_helpers.h"

namespace tollaven {
namespace {

constexpr const char* kNoDuration = "00:00:00";

// The duration token, or "00:00:00" for a record whose date stands at T1[6] and that ends with
// its time (forms without a duration token).
void DurationUnlessMissing(clsCall& call, const Tokens& T1, int d) {
  if (d == 6 && T1.Last() == 7) {
    call.SetCallDuration(kNoDuration);
  } else {
    call.SetCallDuration(NormalisedTime(T1[d + 2]));
  }
}

// Form 1 of "N" and "S": trunk identifiers on both sides.
Outcome CallBetweenTrunks(const KindInput& in, clsCall& call) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  if (T1.Last() < 8) {
    return Stop(in, "line 1 has fewer than 9 tokens, which a call between trunks needs");
  }
  const int d = DatePosition(T1);
  call.SetCallType(1);
  RemoveNonnumericChars(T1[T1.Last()], call.PhonenumberText());
  call.SetLine(TrunkDigits(T1[4]));
  // The call record is fresh: its extension is empty until a long token fills it.
  LongTokenRule(r.T2, call.ExtensionText());
  if (call.Extension().empty()) LongTokenRule(r.T3, call.ExtensionText());
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;
  call.SetCallTime(NormalisedTime(T1[d + 1]));
  call.SetCallDuration(NormalisedTime(T1[d + 2]));
  AccountCodeRule(call, r.letter, in.context.CarriedAccountCode);
  PulseRule(call, r.T2);
  call.SetExtra(TrunkDigits(T1[3]));
  return Outcome::kWritten;
}

// Form 2 of "N" and "S": a trunk identifier on the originating side only.
Outcome IncomingCall(const KindInput& in, clsCall& call) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  if (T1.Last() < 7) {
    return Stop(in, "line 1 has fewer than 8 tokens, which an incoming call needs");
  }
  const int d = DatePosition(T1);
  call.SetCallType(0);
  call.SetLine(TrunkDigits(T1[3]));
  call.SetExtension(DnRule(T1[4]));
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;
  call.SetCallTime(NormalisedTime(T1[d + 1]));
  DurationUnlessMissing(call, T1, d);
  LongTokenRule(r.T2, call.PhonenumberText());  // empty until then
  RingTimeRule(call, r.T3);
  return Outcome::kWritten;
}

// The dialled digits of form 3, by the date position and the last position of line 1, into
// `number`.
void DialledDigits(const Tokens& T1, int d, std::string& number) {
  const int last = T1.Last();
  int position = -1;
  if (d == 5) {
    position = last == 8 ? 8 : 9;
  } else if (last == 9 || last == 10) {
    position = last;
  }
  if (position < 0) {
    number.clear();
  } else {
    RemoveNonnumericChars(T1[position], number);
  }
}

// Form 3 of "N" and "S": no trunk identifier on the originating side.
Outcome OutgoingCall(const KindInput& in, clsCall& call) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  if (T1.Last() < 8) {
    return Stop(in, "line 1 has fewer than 9 tokens, which an outgoing call needs");
  }
  const int d = DatePosition(T1);
  call.SetCallType(1);
  call.SetExtension(DnRule(T1[3]));
  call.SetLine(TrunkDigits(T1[4]));
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;
  call.SetCallTime(NormalisedTime(T1[d + 1]));
  call.SetCallDuration(NormalisedTime(T1[d + 2]));
  DialledDigits(T1, d, call.PhonenumberText());
  AccountCodeRule(call, r.letter, in.context.CarriedAccountCode);
  PulseRule(call, r.T2);
  return Outcome::kWritten;
}

}  // namespace

Outcome InterpretCallRecord(const KindInput& in, clsCall& call) {
  in.state.end_time_flag = false;
  const Tokens& T1 = in.record.T1;
  // Every form reads at least up to position 7; this also keeps T1[4] there to choose by.
  if (T1.Last() < 7) {
    return Stop(in, "line 1 has fewer than 8 tokens, which every call record needs");
  }
  if (!IsTrunkIdentifier(T1[3])) return OutgoingCall(in, call);
  if (IsTrunkIdentifier(T1[4])) return CallBetweenTrunks(in, call);
  return IncomingCall(in, call);
}

Outcome InterpretL(const KindInput& in, clsCall& call) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  if (T1.Last() < 7) {
    return Stop(in, "line 1 has fewer than 8 tokens, which an \"L\" record needs");
  }
  const int d = DatePosition(T1);
  call.SetCallType(2);
  call.SetExtension(DnRule(T1[4]));
  call.SetPhonenumber(DnRule(T1[3]));
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;
  call.SetCallTime(NormalisedTime(T1[d + 1]));
  DurationUnlessMissing(call, T1, d);
  RingTimeRule(call, r.T3);
  return Outcome::kWritten;
}

Outcome InterpretB(const KindInput& in, clsCall& call) {
  const PreparedRecord& r = in.record;
  const Tokens& T1 = r.T1;
  LongTokenRule(r.T2, call.PhonenumberText());  // the call record is fresh: empty until then
  if (T1.Last() < 6) {
    return Stop(in, "line 1 has fewer than 7 tokens, which a \"B\" record needs");
  }
  const bool originating_trunk = IsTrunkIdentifier(T1[3]);
  const bool terminating_trunk = IsTrunkIdentifier(T1[4]);
  if (originating_trunk) {
    call.SetCallType(0);
    call.SetLine(TrunkDigits(T1[3]));
    call.SetExtension(DnRule(T1[4]));
  } else if (terminating_trunk) {
    // Read as the calls of "N" and "S" records with a trunk on the terminating side only.
    call.SetCallType(1);
    call.SetLine(TrunkDigits(T1[4]));
    call.SetExtension(DnRule(T1[3]));
  } else {
    call.SetCallType(2);
    call.SetPhonenumber(DnRule(T1[3]));
    call.SetLine("");
    call.SetExtension(DnRule(T1[4]));
  }
  const int d = DatePosition(T1);
  if (!DateRule(call, T1, d, in)) return Outcome::kStop;
  call.SetCallTime(NormalisedTime(T1[d + 1]));
  call.SetCallDuration(kNoDuration);
  RingTimeRule(call, r.T3);
  return Outcome::kWritten;
}

Outcome InterpretA(const KindInput& in, clsCall&) {
  const Tokens& T1 = in.record.T1;
  if (T1.Last() >= 7) in.context.CarriedAccountCode = T1[7];
  return Outcome::kNotWritten;
}

}  // namespace tollaven
