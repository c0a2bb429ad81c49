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
  // Through `aliases`, as a link would be followed.
  std::string ResolvedPath(const std::string& path) override;
  std::string ParentFolder(const std::string& path) override;
  std::string BuildPath(const std::string& folder, const std::string& name) override;
  std::string BaseName(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  int64_t FileSize(const std::string& path) override;
  bool NameFits(const std::string& folder, const std::string& name) override;
  // The path itself, or the folder an entry of `aliases` stands for.
  std::string Identity(const std::string& path) override;
  // The identity a stream was created with, moved with its file's renames; a file put there
  // otherwise (AddFile, `files`) is "entry:" and its path, a link "link:" and its path.
  std::string EntryIdentity(const std::string& path) override;
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;
  std::vector<FileEntry> ListFiles(const std::string& folder) override;
  std::string ReadAll(const std::string& path) override;
  std::optional<std::string> ReadSettingsFile(const std::string& path) override;
  // Refuses a path of `kinds` other than a file, and a file larger than `max_size`.
  std::string ReadPlacedFile(const std::string& path, int64_t max_size) override;
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RenameFile(const std::string& path, const std::string& new_name) override;
  // Moves once completed; fails at once for a path in `unmovable`.
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path, const std::string& folder,
                                            const std::string& name) override;
  void ReplaceFileContents(const std::string& path, std::string_view content,
                           bool readable_by_all) override;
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
  // Paths that cannot be deleted, nor moved once a move is completed.
  std::set<std::string> unremovable;
  // Files whose contents cannot be replaced.
  std::set<std::string> unreplaceable;
  // Folders whose sync fails, as on an I/O error.
  std::set<std::string> unsyncable;
  // When set, writes to files created from now on fail once this many bytes were written.
  long long write_limit = -1;
  std::vector<std::string> synced_folders;
  // When entries of `files` were last modified (ms since the epoch); 0 for those not named.
  std::map<std::string, int64_t> modified;
  // The time a move gives the file it moved in.
  int64_t now_unix_ms = 0;
  // Entries of `files` that are links or FIFOs and the like rather than regular files.
  std::map<std::string, EntryKind> kinds;
  // Paths that reach another folder, as a link to it does: path -> that folder.
  std::map<std::string, std::string> aliases;
  // Paths that cannot be renamed, as when the folder is not writable or the file is in use.
  std::set<std::string> unrenamable;
  // Renames done, as "from -> to".
  std::vector<std::string> renames;
  // Files that another process takes away when their stream closes: it renames each to its
  // path followed by ".moved" and puts a link (with the content "outside") in its place.
  std::set<std::string> swapped_on_close;
  // Files that another process takes away in the same way just before their rename, once.
  std::set<std::string> swapped_before_rename;
  // Renames the file to its path followed by ".moved" and puts a link in its place.
  void SwapForALink(const std::string& path);
  // The identities of the files that CreateTextFile made, by their paths now.
  std::map<std::string, std::string> identities;

 private:
  int files_created_ = 0;
};

}  // namespace tollaven
