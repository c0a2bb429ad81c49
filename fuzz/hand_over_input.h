#pragma once

#include <cstddef>
#include <cstdint>

namespace tollaven {

// Runs one fuzz input through WriteFromBuffer and aborts when an outcome breaks the parser's
// contract. The input is text lines split at LF:
//   line 0: the date format setting; a leading "!" (dropped) makes the GUID generator fail;
//   then records of four lines each: the prefix, line 1, line 2 and line 3 (lines missing at
//   the end are empty). A prefix line "~~" ends a hand-over and starts the next one.
// The lines go to a real export file in the temporary folder. Returns 0.
int RunHandOverInput(const uint8_t* data, size_t size);

}  // namespace tollaven
