#pragma once

// Moved to base/error.h, which every layer may include; this name goes once nothing uses it.
#include "base/error.h"
