/*
 * Forwards each request to the matching maker stored in the Env, passing that same Env, so a copy
 * with a replaced file system builds on its own. Calling an unset maker throws
 * std::bad_function_call.
 */
#include "platform/env.h"

#include <memory>

#include "platform/database.h"
#include "platform/file_system.h"
#include "platform/ini_reader.h"
#include "platform/regexp.h"

namespace tollaven {

std::unique_ptr<IniReader> Env::NewIniReader() const { return new_ini_reader(*this); }

std::unique_ptr<DatabaseConnection> Env::NewDatabase() const { return new_database(*this); }

std::unique_ptr<RegExp> Env::NewRegExp() const { return new_regexp(*this); }

std::unique_ptr<FileSystem> Env::NewMemoryFileSystem() const {
  return new_memory_file_system(*this);
}

std::unique_ptr<DatabaseConnection> Env::NewMemoryDatabase() const {
  return new_memory_database(*this);
}

}  // namespace tollaven
