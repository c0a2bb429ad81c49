/*
 * Compares folders by the identity the file system reports, so differing spellings of a path do
 * not matter, and words the refusal message.
 */
#include "staging/data_folder.h"

#include "platform/file_system.h"

namespace tollaven {

bool IsTheDataFolder(FileSystem& fs, const std::string& folder, const std::string& data_folder) {
  return fs.Identity(folder) == fs.Identity(data_folder);
}

std::string BackupFolderIsDataFolder(const std::string& backup_folder,
                                     const std::string& data_folder) {
  return "The backup folder " + backup_folder + " is the data folder " + data_folder;
}

}  // namespace tollaven
