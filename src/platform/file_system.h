#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tollaven {

// What a folder entry is, seen without following it.
enum class EntryKind {
  kFile,   // a regular file
  kLink,   // a symbolic link (a reparse point on Windows), whatever it points to
  kOther,  // a FIFO, a device, a socket
};

struct FileEntry {
  std::string name;  // the entry's name without its folder
  std::string path;  // the folder joined with the name
  int64_t size = 0;  // of a regular file; 0 for the other kinds
  EntryKind kind = EntryKind::kFile;
  // When the entry itself (a link's own, never what it points to) was last modified, in
  // milliseconds since the epoch; a rename keeps it.
  int64_t modified_unix_ms = 0;
};

// A file that was not read because it is not a regular file (a link, a FIFO, a device), or
// because it is larger than the reader may hold. Such an entry is left where it is.
class RefusedFileError : public Error {
 public:
  explicit RefusedFileError(const std::string& description) : Error(description) {}
};

// An export file open for writing, single-byte text with CR LF line ends. Writes may be
// buffered, so a failure can surface on a later WriteLine or on Close. The first failure throws
// and leaves the stream in its failed state: later writes are not attempted and do not throw
// again, and Failed() stays true.
class TextStream {
 public:
  virtual ~TextStream() = default;
  // Writes the text and CR LF.
  virtual void WriteLine(const std::string& text) = 0;
  virtual bool Failed() const = 0;
  // The cause of the first failure, such as "No space left on device"; empty when none.
  virtual std::string FailureDescription() const = 0;
  // Flushes the contents to stable storage and closes. Throws when that fails.
  virtual void Close() = 0;
  // What identifies the file the stream writes, taken from its descriptor (handle) when it was
  // created, in the form of FileSystem::EntryIdentity; it stays valid after Close. Empty for a
  // stream that has no file of its own.
  virtual std::string Identity() const { return std::string(); }
};

// A move of a file into a folder, made ready by FileSystem::PrepareMove. Dropped without
// Complete, it leaves the file where it was and no copy behind.
class PreparedMove {
 public:
  virtual ~PreparedMove() = default;
  // Finishes the move; throws when that fails, also when a file of the name is in the folder
  // by then (it is never replaced).
  virtual void Complete() = 0;
};

// A folder held open by its descriptor (on Windows a handle that keeps it from being renamed or
// removed): every entry is reached through it, so a link or another folder put in its place
// after it was opened changes nothing about where the files go. Entries are never followed
// when they are links. Every operation throws an Error with a description on failure.
class Folder {
 public:
  virtual ~Folder() = default;
  // The folder's path as it was opened, ending with a separator: for messages.
  virtual const std::string& path() const = 0;
  // Whether an entry of that name that is not a folder is there (a link counts).
  virtual bool FileExists(const std::string& name) = 0;
  // As FileSystem::ListFiles, with the paths joined to path().
  virtual std::vector<FileEntry> ListFiles() = 0;
  // The whole file as bytes; a link or anything but a regular file is refused.
  virtual std::string ReadAll(const std::string& name) = 0;
  // As FileSystem::CreateTextFile, in this folder.
  virtual std::unique_ptr<TextStream> CreateTextFile(const std::string& name) = 0;
  virtual void RemoveFile(const std::string& name) = 0;
  // Renames an entry within the folder, never replacing one.
  virtual void RenameFile(const std::string& name, const std::string& new_name) = 0;
  // As FileSystem::PrepareMove, into this folder under `name`; `path` is anywhere.
  virtual std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                                      const std::string& name) = 0;
  // Makes the folder's entries durable.
  virtual void Sync() = 0;
};

// Every operation throws an Error with a description on failure unless it says otherwise.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The resolved path of the running executable.
  virtual std::string ExecutablePath() = 0;
  // Paths of this file system's entries, split and joined in its own way (the fake's are "/"
  // paths on every platform); the syntax of configured paths is platform/path.h's. These three
  // throw nothing.
  // The folder part of a path, with no separator at the end.
  virtual std::string ParentFolder(const std::string& path) = 0;
  // The folder joined with a relative path.
  virtual std::string BuildPath(const std::string& folder, const std::string& name) = 0;
  // The file name without folder and extension.
  virtual std::string BaseName(const std::string& path) = 0;
  // The path with every link in it resolved, for messages that should name the file an
  // operator edits (the settings file that a link in the executable's folder reaches); the path
  // as given when it cannot be resolved (nothing there) and on Windows, where a link there is
  // rare. Throws nothing.
  virtual std::string ResolvedPath(const std::string& path) = 0;

  virtual bool FolderExists(const std::string& path) = 0;
  // Creates one level, readable by its owner and group only (0750 before the umask); its
  // parent must exist.
  virtual void CreateFolder(const std::string& path) = 0;
  // Whether an entry of that name that is not a folder is there; a link is not followed, so a
  // link to nothing counts too.
  virtual bool FileExists(const std::string& path) = 0;
  virtual int64_t FileSize(const std::string& path) = 0;
  // Whether an entry of the folder can have that name: whether the name is within the longest
  // name the folder's file system takes (255 bytes on most, 255 UTF-16 code units on Windows).
  // Throws nothing; when the longest cannot be told, 255.
  virtual bool NameFits(const std::string& folder, const std::string& name) = 0;
  // What a path holds, for a check of the settings before a start; a link is followed for
  // everything but `is_link`.
  struct FolderState {
    bool exists = false;     // something is there (a link to nothing is not)
    bool is_folder = false;  // and it is a folder
    bool is_link = false;    // the path itself is a symbolic link (or a junction)
    bool writable = false;   // this process may create and remove entries in it
  };
  // Throws nothing. This default tells what FolderExists tells: a folder there is writable, and
  // no link; implementations that can tell more say more.
  virtual FolderState InspectFolder(const std::string& path) {
    FolderState state;
    state.is_folder = FolderExists(path);
    state.exists = state.is_folder || FileExists(path);
    state.writable = state.is_folder;
    return state;
  }
  // What identifies the file or folder a path reaches (links followed): its device and inode,
  // on Windows its volume serial number and file index. Two paths of one folder give the same.
  virtual std::string Identity(const std::string& path) = 0;
  // What identifies the entry at the path itself, a link not followed (a link has its own):
  // the same form as Identity, so that a file reached by its name can be told apart from the
  // one a stream was created as.
  virtual std::string EntryIdentity(const std::string& path) = 0;

  // Opens the folder at `path` as a Folder. When it is below `base` (the data folder, which
  // may itself be reached through a link), every step from `base` down is opened from the one
  // above without following a link (on POSIX openat with O_NOFOLLOW | O_DIRECTORY from the
  // descriptor of `base`), so a link (a reparse point), or anything but a folder, in the place
  // of one fails with an Error that says so; a last step that is missing is made (one level)
  // when `create` is set. A folder elsewhere is opened as its path says (the operator's choice),
  // and made when missing and `create` is set.
  virtual std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                             bool create) = 0;

  // The entries directly in a folder, in ascending byte order of their names, folders left
  // out. Links are listed as links, never followed.
  virtual std::vector<FileEntry> ListFiles(const std::string& folder) = 0;
  // The whole file as bytes, following links: for the operator's own files. A file that
  // another process holds locked counts as in use; only a regular file is read, and opening it
  // never blocks (a FIFO put in its place fails at once).
  virtual std::string ReadAll(const std::string& path) = 0;
  // The whole settings file as bytes, or nullopt when there is no file at the path. Only a
  // regular file is read and opening it never blocks; another process's lock or open handle
  // does not keep it from being read. Throws for every other failure (a FIFO or a folder at the
  // path, no permission).
  virtual std::optional<std::string> ReadSettingsFile(const std::string& path) = 0;
  // The whole file as bytes, for a file that an outside process placed in the data folder:
  // opened without following a link and without blocking, and read only when it is a regular
  // file of at most `max_size` bytes, else RefusedFileError saying which and why. Reads no
  // more than the size the open file has; a file that grows meanwhile fails. A file that
  // another process holds locked (on Windows: open for writing) counts as in use. A failure
  // to allocate names the file.
  virtual std::string ReadPlacedFile(const std::string& path, int64_t max_size) = 0;
  // Creates a new text file for writing, readable by its owner and group only (0640 before
  // the umask). An entry already of that name is removed first by its name (a link is
  // removed, never what it points to), then the file is created exclusively, never through a
  // link and never blocking on a FIFO. A folder of that name fails the creation.
  virtual std::unique_ptr<TextStream> CreateTextFile(const std::string& path) = 0;

  virtual void RemoveFile(const std::string& path) = 0;
  // Renames a file within its folder.
  virtual void RenameFile(const std::string& path, const std::string& new_name) = 0;
  // Makes ready the move of a file into a folder under `name`, so that completing it needs no
  // room on a disk: into another file system the file is copied (with its mode bits, read
  // without following a link) under a temporary name in the folder and flushed to stable
  // storage now, and Complete only renames and deletes. The file moved in has the time of its
  // move as its modification time (ListFiles), so that a folder's retention counts its days
  // from there; where that time cannot be set the file keeps its own.
  virtual std::unique_ptr<PreparedMove> PrepareMove(const std::string& path,
                                                    const std::string& folder,
                                                    const std::string& name) = 0;
  // Makes the folder's entries (creations, renames, deletions) durable.
  virtual void SyncFolder(const std::string& folder) = 0;
  // Replaces the file's contents with the bytes as they are (no line ends added): they are
  // written under the path followed by ".tmp" (an entry of that name is removed first, never
  // followed), flushed to stable storage and renamed over the file, so that a reader sees the
  // old contents or the new ones whole. Readable by every user when `readable_by_all` (0644,
  // whatever the umask), else by the owner and the group only (0640 before the umask), where
  // the platform has such modes.
  virtual void ReplaceFileContents(const std::string& path, std::string_view content,
                                   bool readable_by_all) = 0;
};

}  // namespace tollaven
