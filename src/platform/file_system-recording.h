#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"

namespace tollaven {

// A file system that passes every call on to another one (a FileSystemWrapper) and logs the durable
// operations in the order they are made, one entry each:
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
class RecordingFileSystem : public FileSystemWrapper {
 public:
  explicit RecordingFileSystem(FileSystem& inner) : FileSystemWrapper(inner) {}

  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;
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
};

}  // namespace tollaven
