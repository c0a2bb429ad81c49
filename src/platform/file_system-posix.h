/*
 * The FileSystem interface for POSIX, in a class that adds no data members of its own, so a call
 * works from the paths it is given. OpenFolder and PrepareMove differ in handing back objects that
 * carry state onwards: a folder held open, and a move that takes effect on its Complete().
 */
#pragma once

#include "platform/file_system.h"

namespace tollaven {

class PosixFileSystem : public FileSystem {
 public:
  std::string ExecutablePath() override;
  // A path that does not exist comes back unchanged instead of throwing.
  std::string ResolvedPath(const std::string& path) override;
  std::string ParentFolder(const std::string& path) override;
  std::string BuildPath(const std::string& folder, const std::string& name) override;
  std::string BaseName(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  bool NameFits(const std::string& folder, const std::string& name) override;
  // Follows links, unlike EntryIdentity: a folder and a link to it compare equal here.
  std::string Identity(const std::string& path) override;
  std::string EntryIdentity(const std::string& path) override;
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;
  FolderState InspectFolder(const std::string& path) override;
  std::vector<FileEntry> ListFiles(const std::string& folder) override;
  std::string ReadAll(const std::string& path) override;
  std::optional<std::string> ReadSettingsFile(const std::string& path) override;
  // The bound is inclusive: a 7-byte file is read with max_size 7 and refused with 6.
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
