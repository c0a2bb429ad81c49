#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace tollaven {

// An in-memory file system with "/" as separator. Folders must be created before files go in.
// Tests can make single operations fail.
class FakeFileSystem : public FileSystem {
 public:
  FakeFileSystem();

  std::string ExecutablePath() override { return executable_path; }
  std::string ParentFolder(const std::string& path) override;
  std::string BuildPath(const std::string& folder, const std::string& name) override;
  std::string BaseName(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  std::vector<FileEntry> ListFiles(const std::string& folder) override;
  std::string ReadAll(const std::string& path) override;
  std::optional<std::string> ReadSettingsFile(const std::string& path) override;
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RenameFile(const std::string& path, const std::string& new_name) override;
  void MoveFileInto(const std::string& path, const std::string& folder) override;
  // Moves once completed; fails at once for a path in `unmovable`.
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path,
                                            const std::string& folder) override;
  void SyncFolder(const std::string& folder) override;

  // Adds a file, creating its folders.
  void AddFile(const std::string& path, const std::string& content);
  void AddFolder(const std::string& path);

  std::string executable_path = "/opt/tollaven/tollavensvc";
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  // Paths whose reads fail, paths in use by another process, and folders that cannot be created.
  std::set<std::string> unreadable;
  std::set<std::string> in_use;
  std::set<std::string> uncreatable;
  // Paths whose move cannot be made ready, as when the backup folder's disk is full.
  std::set<std::string> unmovable;
  // When set, writes to files created from now on fail once this many bytes were written.
  long long write_limit = -1;
  std::vector<std::string> synced_folders;
};

}  // namespace tollaven
