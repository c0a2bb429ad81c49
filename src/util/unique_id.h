#pragma once

#include <string>

#include "platform/guid.h"
#include "platform/random.h"

namespace tollaven {

// The characters a random identifier is made of.
inline constexpr char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// One character of kRandomAlphabet, chosen by one draw of the generator. Traps its failures (a
// draw below 0 or not a number): on one it reports under "GetRandomChar" and returns an empty
// text. A draw of 1 or more (a single-precision draw can round up to 1) gives the last character.
std::string GetRandomChar(Random& random);

// Sixteen characters of GetRandomChar, in the order drawn; a character that failed is left out.
// Traps its failures: on one it reports under "UniqueID" and returns an empty text.
std::string UniqueID(Random& random);

// The group identifier: the generator's 16 bytes in the order it stored them, as upper-case hex
// digits in groups of 8, 4, 4, 4 and 12 joined by "-" (36 characters, no braces). When the
// generator fails it writes a warning (event 108, "Error creating GUID.") and returns UniqueID.
// Traps nothing else.
std::string CreateGUID(GuidGenerator& guids, Random& random);

// CreateGUID into `out`, in place of what it held, so that a caller that keeps the text, as the
// record parser does from hand-over to hand-over, makes an identifier without an allocation.
void CreateGUID(GuidGenerator& guids, Random& random, std::string& out);

}  // namespace tollaven
