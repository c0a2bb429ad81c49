#pragma once

#include <string_view>

namespace tollaven {

// The path conventions of the platform the program runs on.

// Whether a configured path stands by itself rather than relative to a folder of the program.
bool IsAbsolutePath(std::string_view path);
// Whether the character separates the parts of a path.
bool IsPathSeparator(char c);
// The separator the platform puts between a folder and a name.
char PathSeparator();

}  // namespace tollaven
