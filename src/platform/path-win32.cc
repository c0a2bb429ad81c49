#include "platform/path.h"

namespace tollaven {

// A path with a drive letter ("D:\cdr", "D:cdr") or a UNC path ("\\server\share") stands by
// itself, and so does a path from the root of the current drive ("\cdr"). Both separators
// count, as they do for the Windows file functions.
bool IsAbsolutePath(std::string_view path) {
  return path.find(':') != std::string_view::npos ||
         (!path.empty() && IsPathSeparator(path.front()));
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

char PathSeparator() { return '\\'; }

}  // namespace tollaven
