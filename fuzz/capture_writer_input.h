#pragma once

#include <cstddef>
#include <cstdint>

namespace tollaven {

// Runs one fuzz input through a CaptureFileWriter on a fake file system and aborts when an
// outcome breaks the writer's contract. The input is a program of steps, each a control byte
// and what it takes:
//   0 to 3: write the next n bytes (n = the byte after the control byte, 1 to 256), as one read;
//   4: let n x 37 ms pass (n the next byte) and run the writer's timers that fell due;
//   5: the connection ends;
//   6: set the wall clock n - 128 seconds on (n the next byte; negative sets it back);
//   7: the writer closes and a new one begins (a restart), the names kept as across runs.
// At the end the writer closes. Checked: the published files joined in name order are the
// bytes written; no file is empty; names rise in the order the files were published; every
// file but the first of a connection, one after a quiet time and one after a flood's cut
// begins with a line that opens a record; no file holds bytes of two connections. Returns 0.
int RunCaptureWriterInput(const uint8_t* data, size_t size);

}  // namespace tollaven
