#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/append_file.h"
#include "platform/file_system.h"
#include "support/durable_log.h"

namespace tollaven::testing_support {

// A file system that passes every call on to the real one below it and tells a DurableLog of
// each durable operation once it succeeded, as the POSIX file system makes it:
//   a text file created: the unlink of whatever had its name, the create; each line a write at
//     the end of the file; Close an fsync of the file;
//   a rename (or, with `renames_by_link`, a link and an unlink), a removal, a move into a folder
//   (a rename: both folders are on one file system),
//     a folder made (CreateFolder, OpenFolder with `create`), a folder synced;
//   ReplaceFileContents: the unlink of "<path>.tmp", its create, one write, its fsync, the
//     rename over the path.
// `log` may be null (nothing is logged) and may be set between runs. Reads pass on unlogged.
// The wrapped file system must outlive it.
class DurableRecordingFileSystem : public FileSystem {
 public:
  explicit DurableRecordingFileSystem(FileSystem& inner) : inner_(inner) {}

  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  std::string ParentFolder(const std::string& path) override { return inner_.ParentFolder(path); }
  std::string BuildPath(const std::string& folder, const std::string& name) override {
    return inner_.BuildPath(folder, name);
  }
  std::string BaseName(const std::string& path) override { return inner_.BaseName(path); }
  std::string ResolvedPath(const std::string& path) override { return inner_.ResolvedPath(path); }
  bool FolderExists(const std::string& path) override { return inner_.FolderExists(path); }
  void CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  int64_t FileSize(const std::string& path) override { return inner_.FileSize(path); }
  bool NameFits(const std::string& folder, const std::string& name) override {
    return inner_.NameFits(folder, name);
  }
  FolderState InspectFolder(const std::string& path) override { return inner_.InspectFolder(path); }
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
  void SyncFolder(const std::string& folder) override;
  void ReplaceFileContents(const std::string& path, std::string_view content,
                           bool readable_by_all) override;

  DurableLog* log = nullptr;
  // Renames that never replace are made by the fallback where renameat2 refuses
  // RENAME_NOREPLACE (a link, a sync, an unlink), which RecordRenameFallback logs step by step:
  // they are not logged here again. The other renames (ReplaceFileContents's) are.
  bool renames_by_link = false;

  // For the wrappers of streams, folders and moves.
  std::unique_ptr<TextStream> Created(const std::string& path, std::unique_ptr<TextStream> inner);
  void Removed(const std::string& path);
  void Renamed(const std::string& from, const std::string& to);
  void Synced(const std::string& folder);

 private:
  FileSystem& inner_;
};

// The capture program's append files, recorded as DurableRecordingFileSystem records: a file
// created (CreateNew), each Append a write at the file's end, Sync an fsync of the file, each
// rename that happened. `log` may be null. The wrapped files must outlive it.
class DurableRecordingAppendFiles : public AppendFiles {
 public:
  explicit DurableRecordingAppendFiles(AppendFiles& inner) : inner_(inner) {}
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenExisting(const std::string& path) override;
  bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) override;
  void RenameReplacing(const std::string& path, const std::string& new_name) override;

  DurableLog* log = nullptr;

 private:
  AppendFiles& inner_;
};

// While `log` is set, every step of the fallback of the renames that never replace (a link, the
// sync of its folder, an unlink) is logged in it as it is made, through the fallback's test
// seam; null stops that.
void RecordRenameFallback(DurableLog* log);

// Registers, once, the recording SQLite VFS as the default one: a shim over the default VFS
// ("unix") that passes every call on and tells `*log` (when set) of each write (offset and
// bytes), truncation and sync of a file below its root, each file it creates (the journal) and
// deletes, and each folder the VFS below syncs (it opens a folder through its "openDirectory"
// system call only to sync it: when a journal just created is first synced, and after a
// delete asked to be synced). Returns the pointer through which a test sets the log; null, the
// VFS logs nothing. Throws std::runtime_error when the default VFS cannot be shimmed.
DurableLog** InstallRecordingVfs();

}  // namespace tollaven::testing_support
