#pragma once

#include "platform/env.h"

namespace tollaven {

class FileSystem;

// The part of the composition that is the same on every platform: the file system, and what
// is made over it, the INI reader, the staging database (relative paths in its connection
// string are the executable's folder's) and the regular-expression engine. Sets those four of
// `env`; the file system must outlive it. Throws when the executable's path cannot be read.
void ComposeCommonFacilities(FileSystem& file_system, Env* env);

}  // namespace tollaven
