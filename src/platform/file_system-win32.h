#pragma once

#include <memory>

#include "platform/file_system.h"

namespace tollaven {

// Files and folders through the wide-character Windows functions; paths are UTF-8. Both "\" and
// "/" separate, and the paths this file system makes use "\".
//
// A file that another process holds open for writing cannot be read: it is opened sharing read
// access only, which Windows refuses while a writer has it open. Deleting a file clears its
// read-only attribute first. A move to another volume is copied and written through before the
// original is removed.
class Win32FileSystem : public FileSystem {
 public:
  std::string ExecutablePath() override;
  std::string ResolvedPath(const std::string& path) override { return path; }
  std::string ParentFolder(const std::string& path) override;
  std::string BuildPath(const std::string& folder, const std::string& name) override;
  std::string BaseName(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  bool NameFits(const std::string& folder, const std::string& name) override;
  std::string Identity(const std::string& path) override;
  std::string EntryIdentity(const std::string& path) override;
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;
  std::vector<FileEntry> ListFiles(const std::string& folder) override;
  std::string ReadAll(const std::string& path) override;
  std::optional<std::string> ReadSettingsFile(const std::string& path) override;
  std::string ReadPlacedFile(const std::string& path, int64_t max_size) override;
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RenameFile(const std::string& path, const std::string& new_name) override;
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path, const std::string& folder,
                                            const std::string& name) override;
  void ReplaceFileContents(const std::string& path, std::string_view content,
                           bool readable_by_all) override;
  void SyncFolder(const std::string& folder) override;
};

}  // namespace tollaven
