#pragma once

#include <cstddef>
#include <cstdint>

namespace tollaven {

// Runs one whole pass over one capture file and aborts when an outcome breaks a promise of the
// pass. The input is the bytes of the capture file "3_input.med". The settings are those of the
// example INI file (its record pattern, a backup folder); the staging database is a real SQLite
// file in a temporary folder, emptied after every input, and the export files are written there
// too. Returns 0.
int RunWholePassInput(const uint8_t* data, size_t size);

}  // namespace tollaven
