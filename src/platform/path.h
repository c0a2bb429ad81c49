#pragma once

#include <string_view>

namespace tollaven {

// The syntax of the paths an operator writes (the settings' folders, the database in the
// connection string): the running platform's, whatever file system the program is given, so it
// is chosen when the program is linked (path-posix.cc, path-win32.cc) and needs no object.
// Joining and splitting the paths of a file system's own entries is FileSystem's (BuildPath,
// ParentFolder, BaseName), as each implementation names its entries its own way: the fake's
// are "/" paths on every platform. None of these throws.

// Whether a configured path stands by itself rather than relative to a folder of the program.
bool IsAbsolutePath(std::string_view path);
// Whether the character separates the parts of a path.
bool IsPathSeparator(char c);
// The separator the platform puts between a folder and a name.
char PathSeparator();

}  // namespace tollaven
