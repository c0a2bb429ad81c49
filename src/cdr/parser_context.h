#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/random.h"

namespace tollaven {

// What the record parser needs from outside a hand-over. The caller owns every part.
struct ParserContext {
  // The account code of the last "A" record of the current trunk. An "A" record sets it; the
  // call and leg kinds copy it into their account code and the closing records "N" and "E"
  // empty it. The caller empties it at the start of every trunk.
  std::string& CarriedAccountCode;
  // The configured day-month order of five-character dates ("dd/mm" by default).
  const std::string& strDateFormat;
  // The local clock, for the year of five-character dates.
  const Clock& clock;
  // Where the group identifiers come from.
  GuidGenerator& guids;
  Random& random;
};

}  // namespace tollaven
