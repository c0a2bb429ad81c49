#pragma once

#include "platform/env.h"

namespace tollaven {

// The part of the composition that is the same on every platform: the makers of what is made
// over the Env's file system when it is needed, the INI reader, the staging database (relative
// paths in its connection string are the executable's folder's) and the regular-expression
// engine. Sets those three of `env`. Throws nothing; a maker throws when what it makes cannot be
// made (the database's when the executable's path cannot be read).
void ComposeCommonMakers(Env* env);

}  // namespace tollaven
