#pragma once

#include "cdr/call.h"
#include "cdr/field_rules.h"

namespace tollaven {

// The kinds that stand in one record. Each fills the call record, whose siteID and Prefix are
// set, in the order its table lists the fields, and says how the record ends.

// "N", a call complete in one record, and "S", the first leg of a multi-part call. Clears the
// end-time flag; a line 1 whose last position is below 7 is a stop. Form 1 (trunk identifiers
// on both sides, at least 8), form 2 (a trunk identifier on the originating side only, at
// least 7) or form 3 (none on the originating side, at least 8); a shorter line 1 is a stop.
Outcome InterpretCallRecord(const KindInput& in, clsCall& call);

// "L", a call of call type 2. A line 1 whose last position is below 7 is a stop.
Outcome InterpretL(const KindInput& in, clsCall& call);

// "B", a call written with duration "00:00:00". Line 2 is searched first; then a line 1 whose
// last position is below 6 is a stop.
Outcome InterpretB(const KindInput& in, clsCall& call);

// "A", the account code for the calls that follow: T1[7] when line 1 has it. Never written.
Outcome InterpretA(const KindInput& in, clsCall& call);

}  // namespace tollaven
