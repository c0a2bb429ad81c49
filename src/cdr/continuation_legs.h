#pragma once

#include "cdr/call.h"
#include "cdr/field_rules.h"

namespace tollaven {

// "X", a further leg of a multi-part call, and "E", its last leg. A leg starts where the
// previous record's call ended and takes its date from its own line 1. Form 1 (trunk
// identifiers on both sides), form 2 (a trunk identifier on the originating side only; a stop
// unless the previous call has call type 0) or form 3 (none on the originating side; a stop
// unless the previous call has call type 1).
// A leg has no minimum length: a position it reads and lacks is a failure (it throws), as is a
// leg with no record before it in its hand-over.
Outcome InterpretLeg(const KindInput& in, clsCall& call);

}  // namespace tollaven
