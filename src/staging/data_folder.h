#pragma once

#include <string>

namespace tollaven {

class FileSystem;

// Whether `folder` is the data folder itself, reached by the same path, by another one or
// through a link (the two folders' identities are equal). The data folder holds the capture
// files and the files a pass is writing: a backup folder that is the data folder would have the
// disposal of a capture file replace a new capture file of the same name, or bring the claimed
// one back as a new capture file, so the start and every pass refuse it; the retention never
// clears the data folder, and a reject folder that is the data folder is none of its own.
// Throws the file system's error when either folder cannot be identified (one that is missing).
bool IsTheDataFolder(FileSystem& fs, const std::string& folder, const std::string& data_folder);

// The failure of a backup folder that is the data folder: "The backup folder <backup folder> is
// the data folder <data folder>".
std::string BackupFolderIsDataFolder(const std::string& backup_folder,
                                     const std::string& data_folder);

}  // namespace tollaven
