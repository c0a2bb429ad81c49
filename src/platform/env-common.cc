/*
 * Fills an Env with the callables that build its objects on demand. They capture nothing: those
 * that need a file system take it from the Env passed at the call, so that pointer must be set by
 * then, and swapping it affects only objects made later.
 */
#include "platform/env-common.h"

#include <memory>
#include <string>

#include "platform/database-sqlite.h"
#include "platform/file_system-fake.h"
#include "platform/file_system.h"
#include "platform/profile_ini_reader.h"
#include "platform/regexp-pcre2.h"

namespace tollaven {

void ComposeCommonMakers(Env* env) {
  env->new_ini_reader = [](const Env& current) -> std::unique_ptr<IniReader> {
    return std::make_unique<ProfileIniReader>(*current.file_system);
  };
  env->new_database = [](const Env& current) -> std::unique_ptr<DatabaseConnection> {
    FileSystem& fs = *current.file_system;
    return std::make_unique<SqliteConnection>(fs.ParentFolder(fs.ExecutablePath()));
  };
  env->new_regexp = [](const Env&) -> std::unique_ptr<RegExp> {
    return std::make_unique<Pcre2RegExp>();
  };
  env->new_memory_file_system = [](const Env&) -> std::unique_ptr<FileSystem> {
    return std::make_unique<FakeFileSystem>();
  };
  env->new_memory_database = [](const Env& current) -> std::unique_ptr<DatabaseConnection> {
    FileSystem& fs = *current.file_system;
    auto connection = std::make_unique<SqliteConnection>(fs.ParentFolder(fs.ExecutablePath()));
    // Unlike new_database, this hands out a connection that is already open, so the caller needs
    // no connection string.
    connection->OpenInMemory();
    return connection;
  };
}

}  // namespace tollaven
