#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tollaven {

// A file system that passes every call on to another one and logs the durable operations in
// the order they are made, one entry each:
//   "create <path>"       a text file created (FileSystem's or a Folder's)
//   "flush <path>"        a text file flushed to stable storage and closed
//   "replace <path>"      ReplaceFileContents (a durable file of its own, renamed over the path)
//   "rename <path> <new>" a rename within the folder
//   "move <path> <path>"  a prepared move completed, from the first path to the second
//   "remove <path>"       a file deleted
//   "sync <folder>"       a folder's entries made durable; the folder ends with "/"
// An operation is logged once it succeeded. `before`, when set, is called with the entry before
// the operation is made: a test can stop the run there (throw) or look at the state it meets.
// For tests; the wrapped file system must outlive it.
class RecordingFileSystem : public FileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& inner) : inner_(inner) {}

  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  std::string ParentFolder(const std::string& path) override { return inner_.ParentFolder(path); }
  std::string BuildPath(const std::string& folder, const std::string& name) override {
    return inner_.BuildPath(folder, name);
  }
  std::string BaseName(const std::string& path) override { return inner_.BaseName(path); }
  std::string ResolvedPath(const std::string& path) override { return inner_.ResolvedPath(path); }
  bool FolderExists(const std::string& path) override { return inner_.FolderExists(path); }
  void CreateFolder(const std::string& path) override { inner_.CreateFolder(path); }
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  int64_t FileSize(const std::string& path) override { return inner_.FileSize(path); }
  bool NameFits(const std::string& folder, const std::string& name) override {
    return inner_.NameFits(folder, name);
  }
  std::string Identity(const std::string& path) override { return inner_.Identity(path); }
  std::string EntryIdentity(const std::string& path) override { return inner_.EntryIdentity(path); }
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;
  std::vector<FileEntry> ListFiles(const std::string& folder) override {
    return inner_.ListFiles(folder);
  }
  std::string ReadAll(const std::string& path) override { return inner_.ReadAll(path); }
  std::optional<std::string> ReadSettingsFile(const std::string& path) override {
    return inner_.ReadSettingsFile(path);
  }
  std::string ReadPlacedFile(const std::string& path, int64_t max_size) override {
    return inner_.ReadPlacedFile(path, max_size);
  }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RenameFile(const std::string& path, const std::string& new_name) override;
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path, const std::string& folder,
                                            const std::string& name) override;
  void ReplaceFileContents(const std::string& path, std::string_view content,
                           bool readable_by_all) override;
  void SyncFolder(const std::string& folder) override;

  // Calls `before` with the entry, runs `operation`, then logs the entry.
  void Record(const std::string& entry, const std::function<void()>& operation);

  std::vector<std::string> log;
  std::function<void(const std::string& entry)> before;

 private:
  FileSystem& inner_;
};

}  // namespace tollaven
