/*
 * Answers the path questions by POSIX rules, where only "/" separates or leads.
 */
#include "platform/path.h"

namespace tollaven {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsPathSeparator(char c) { return c == '/'; }

char PathSeparator() { return '/'; }

}  // namespace tollaven
