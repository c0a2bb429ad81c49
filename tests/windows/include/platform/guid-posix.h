#pragma once

// The Windows test build compiles tests that name the POSIX GUID generator when they mean "the
// platform's generator"; on Windows that is the CoCreateGuid one.
#include "platform/guid-win32.h"

namespace tollaven {
using PosixGuidGenerator = Win32GuidGenerator;
}  // namespace tollaven
