#include "platform/env-common.h"

#include <memory>
#include <string>

#include "platform/database-sqlite.h"
#include "platform/file_system-fake.h"
#include "platform/file_system.h"
#include "platform/profile_ini_reader.h"
#include "platform/regexp-pcre2.h"

namespace tollaven {

void ComposeCommonFacilities(FileSystem& file_system, Env* env) {
  env->file_system = &file_system;
  env->new_ini_reader = [&file_system] { return std::make_unique<ProfileIniReader>(file_system); };
  const std::string executable_folder = file_system.ParentFolder(file_system.ExecutablePath());
  env->new_database = [executable_folder]() -> std::unique_ptr<DatabaseConnection> {
    return std::make_unique<SqliteConnection>(executable_folder);
  };
  env->new_regexp = []() -> std::unique_ptr<RegExp> { return std::make_unique<Pcre2RegExp>(); };
  env->new_memory_file_system = []() -> std::unique_ptr<FileSystem> {
    return std::make_unique<FakeFileSystem>();
  };
  env->new_memory_database = [executable_folder]() -> std::unique_ptr<DatabaseConnection> {
    auto connection = std::make_unique<SqliteConnection>(executable_folder);
    connection->OpenInMemory();
    return connection;
  };
}

}  // namespace tollaven
