#include "platform/file_system-win32.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <new>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/file_system-text_stream.h"
#include "platform/path.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what, const std::string& path) {
  // The code is read before the message is built, since building it may set a last error of its
  // own.
  const DWORD code = GetLastError();
  throw Error(what + " " + path + ": " + ErrorText(code));
}

// The last error of an open or a rename of `path`: another process that holds the file without
// sharing it (a sharing or lock violation) is told as the file being in use, any other error as
// ThrowLastError tells it.
[[noreturn]] void ThrowInUseOrLastError(const std::string& path, const std::string& what,
                                        const std::string& subject) {
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    throw Error("file is in use by another process: " + path);
  }
  // ThrowLastError reads the code afresh, so it is put back first.
  SetLastError(code);
  ThrowLastError(what, subject);
}

// Gives the index of the last separator, or npos when there is none: 4 for "C:\a\b". The counter
// stays one above the index, so that the unsigned value can end the loop at 0.
size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

std::string NameOf(const std::string& path) {
  const size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The volume's serial number and the file index of an open handle, "" when they cannot be read.
std::string HandleIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::string();
  char text[40];
  std::snprintf(text, sizeof(text), "%08lx:%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return text;
}

// The identity of what the path reaches, opened with `flags` (a reparse point followed or not).
std::string IdentityOf(const std::string& path, DWORD flags) {
  Handle handle(CreateFileW(WidePath(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr));
  if (!handle.valid()) ThrowLastError("could not read", path);
  const std::string identity = HandleIdentity(handle.get());
  if (identity.empty()) ThrowLastError("could not read", path);
  return identity;
}

class Win32TextStream : public BufferedTextStream {
 public:
  Win32TextStream(HANDLE file, std::string path)
      : BufferedTextStream(std::move(path)), file_(file), identity_(HandleIdentity(file)) {}

  std::string Identity() const override { return identity_; }

  void Close() override {
    // A second Close() does nothing.
    if (!file_.valid()) return;
    // Each step runs only while the stream has not failed. When one throws, the handle is still
    // open; a later Close() then skips the flushes and just closes it, without reporting a second
    // error over the first.
    if (!Failed()) Flush();
    if (!Failed() && !FlushFileBuffers(file_.get())) Fail("could not flush", LastErrorText());
    if (!file_.Close() && !Failed()) Fail("could not close", LastErrorText());
  }

 private:
  static std::string LastErrorText() { return ErrorText(GetLastError()); }

  void Write(const char* data, size_t size) override {
    while (size > 0) {
      // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB is
      // written as 1, 1 and 0.5. A short write is handled by the same loop, which advances by what
      // was written.
      const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) {
        Fail("could not write", LastErrorText());
      }
      data += written;
      size -= written;
    }
  }

  Handle file_;
  std::string identity_;
};

}  // namespace

std::string Win32FileSystem::ExecutablePath() {
  // GetModuleFileNameW does not tell the length it needs. It cuts the path off and returns the
  // buffer's size, so a result equal to the size means another round with twice the room.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) ThrowLastError("could not resolve", "the executable's path");
    if (n < buffer.size()) {
      buffer.resize(n);
      return NarrowPath(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string Win32FileSystem::ParentFolder(const std::string& path) {
  const size_t at = LastSeparator(path);
  if (at == std::string::npos) return ".";
  // The root keeps its separator: "C:\" and "\".
  if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
  // "C:\in\7_a.med" has its last separator at 5 and gives "C:\in". For "C:\7_a.med" the branch
  // above keeps the separator, because "C:" alone means the current folder of that drive.
  return path.substr(0, at);
}

// Only the name has its slashes turned; the folder is kept as given. "D:/data" and
// "backup/7_a.med" give "D:/data\backup\7_a.med".
std::string Win32FileSystem::BuildPath(const std::string& folder, const std::string& name) {
  std::string joined = name;
  std::replace(joined.begin(), joined.end(), '/', '\\');
  if (folder.empty()) return joined;
  if (IsPathSeparator(folder.back())) return folder + joined;
  return folder + "\\" + joined;
}

std::string Win32FileSystem::BaseName(const std::string& path) {
  std::string name = NameOf(path);
  // Only the last extension goes, so "7_a.med.staging" gives "7_a.med". A dot in first place is
  // part of the name: ".ini" stays whole.
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool Win32FileSystem::FolderExists(const std::string& path) {
  // Any failure to read the attributes, not just a missing path, answers false.
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void Win32FileSystem::CreateFolder(const std::string& path) {
  // Makes the last level only, and fails when the name is already taken, even by a folder.
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr)) {
    ThrowLastError("could not create folder", path);
  }
}

bool Win32FileSystem::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string Win32FileSystem::Identity(const std::string& path) {
  return IdentityOf(path, FILE_FLAG_BACKUP_SEMANTICS);
}

std::string Win32FileSystem::EntryIdentity(const std::string& path) {
  return IdentityOf(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
}

int64_t Win32FileSystem::FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    ThrowLastError("could not read the size of", path);
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high half of 1 and a low half of 5 make 4294967301.
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

bool Win32FileSystem::NameFits(const std::string&, const std::string& name) {
  // NTFS, FAT32 and exFAT take 255 UTF-16 code units.
  return WideText(name).size() <= 255;
}

std::vector<FileEntry> Win32FileSystem::ListFiles(const std::string& folder) {
  std::vector<FileEntry> files;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WidePath(BuildPath(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return files;  // an empty folder
    ThrowLastError("could not list folder", folder);
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    FileEntry file;
    file.name = NarrowPath(found.cFileName);
    file.path = BuildPath(folder, file.name);
    // FILETIME counts 100 ns from 1601; the epoch is 11644473600 s later. A reparse point's
    // own time: FindFirstFile does not follow it.
    const uint64_t written = (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                             found.ftLastWriteTime.dwLowDateTime;
    file.modified_unix_ms = static_cast<int64_t>(written / 10000) - INT64_C(11644473600000);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      file.kind = EntryKind::kLink;  // never followed
    } else {
      file.size = static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                       found.nFileSizeLow);
    }
    files.push_back(std::move(file));
  } while (FindNextFileW(search, &found));
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    SetLastError(code);
    ThrowLastError("could not list folder", folder);
  }
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return files;
}

namespace {

// Opens a file to read with the flags, sharing read access only: while the writer has the file
// open, Windows refuses the open, which is told as the file being in use.
Handle OpenSharingReadOnly(const std::string& path, DWORD flags) {
  Handle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) ThrowInUseOrLastError(path, "could not open", path);
  return file;
}

// The rest of an open file, from where it stands.
std::string ReadOpenFile(HANDLE file, const std::string& path) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) ThrowLastError("could not read", path);
  std::string content(static_cast<size_t>(size.QuadPart), '\0');
  size_t filled = 0;
  for (;;) {
    // A full buffer gets more room, because a read of 0 bytes could not be told from the end. For
    // a 7-byte file the first read fills it, the second asks for 4096 more and gets 0, and the
    // content is cut back to 7.
    if (filled == content.size()) content.resize(content.size() + 4096);
    const size_t want = std::min<size_t>(content.size() - filled, 1u << 30);
    DWORD got = 0;
    if (!ReadFile(file, content.data() + filled, static_cast<DWORD>(want), &got, nullptr)) {
      // A range locked by another process fails the read and not the open, so this case is told
      // here too.
      if (GetLastError() == ERROR_LOCK_VIOLATION) {
        throw Error("file is in use by another process: " + path);
      }
      ThrowLastError("could not read", path);
    }
    if (got == 0) break;
    filled += got;
  }
  content.resize(filled);
  return content;
}

}  // namespace

std::string Win32FileSystem::ReadAll(const std::string& path) {
  Handle file = OpenSharingReadOnly(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  // A pipe or a device such as NUL can be opened by name too; its type gives it away before
  // anything is read. Links are followed here, unlike in ReadPlacedFile.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw Error("could not read " + path + ": not a regular file");
  }
  return ReadOpenFile(file.get(), path);
}

std::optional<std::string> Win32FileSystem::ReadSettingsFile(const std::string& path) {
  // Shared with writers: an editor that holds the file open does not keep it from being read.
  Handle file(CreateFileW(
      WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // A missing file and a missing folder on the way to it both count as having no settings; other
  // errors throw.
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    SetLastError(code);
    ThrowLastError("could not open", path);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw Error("could not read " + path + ": not a regular file");
  }
  return ReadOpenFile(file.get(), path);
}

std::string Win32FileSystem::ReadPlacedFile(const std::string& path, int64_t max_size) {
  // A reparse point (a symbolic link, a junction) is opened as itself, never followed.
  Handle file = OpenSharingReadOnly(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) ThrowLastError("could not read", path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    throw RefusedFileError(path + " is a symbolic link; it is not read");
  }
  // The link test comes first, since a junction also has the folder attribute and is to be named
  // as a link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw RefusedFileError(path + " is not a regular file; it is not read");
  }
  const int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // The bound is checked before the memory is taken. It is inclusive: 7 bytes pass with a maximum
  // of 7 and are refused with 6.
  if (size > max_size) {
    throw RefusedFileError(path + " is " + std::to_string(size) + " bytes long, more than the " +
                           std::to_string(max_size) +
                           " bytes a pass reads from one file; it is not read");
  }
  std::string content;
  try {
    content.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw Error("not enough memory to read " + path + " (" + std::to_string(size) + " bytes)");
  }
  size_t filled = 0;
  // Unlike ReadOpenFile, this loop stops at the size checked above, so the content cannot exceed
  // max_size.
  while (filled < content.size()) {
    const size_t want = std::min<size_t>(content.size() - filled, 1u << 30);
    DWORD got = 0;
    if (!ReadFile(file.get(), content.data() + filled, static_cast<DWORD>(want), &got, nullptr)) {
      if (GetLastError() == ERROR_LOCK_VIOLATION) {
        throw Error("file is in use by another process: " + path);
      }
      ThrowLastError("could not read", path);
    }
    if (got == 0) break;  // it became shorter
    filled += got;
  }
  content.resize(filled);
  // One byte is asked for beyond what was read. Getting it means the file is longer than its
  // checked size, and the content would be a part of it, so it is not returned.
  char more = 0;
  DWORD got = 0;
  if (!ReadFile(file.get(), &more, 1, &got, nullptr)) ThrowLastError("could not read", path);
  if (got > 0) throw Error(path + " grew while it was read; it is read again later");
  return content;
}

std::unique_ptr<TextStream> Win32FileSystem::CreateTextFile(const std::string& path) {
  // Whatever has the name (a file left behind, a link) goes by its name; a reparse point is
  // deleted as itself. The new file is then created only if no other took the name meanwhile.
  const std::wstring wide = WidePath(path);
  // Either not-found code lets the call go on. When it is the folder that is missing, CreateFileW
  // below fails and reports that.
  if (!DeleteFileW(wide.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      SetLastError(code);
      ThrowLastError("could not create", path);
    }
  }
  // Others may read the file while it is written but not write or delete it. ReadAll and
  // ReadPlacedFile do not share writing, so until the stream is closed they report the file as in
  // use.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError("could not create", path);
  return std::make_unique<Win32TextStream>(file, path);
}

void Win32FileSystem::RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // DeleteFileW refuses a read-only file, so that attribute is cleared first and the others are
  // kept. When the attributes cannot be read, the deletion is tried anyway and reports the error.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesW(wide.c_str(), writable)) {
      ThrowLastError("could not clear the read-only attribute of", path);
    }
  }
  if (!DeleteFileW(wide.c_str())) ThrowLastError("could not delete", path);
}

void Win32FileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  // The new name stays in the file's own folder: "C:\in\7_a.med" renamed to "7_b.med" becomes
  // "C:\in\7_b.med".
  const std::string target = BuildPath(ParentFolder(path), new_name);
  // No MOVEFILE_REPLACE_EXISTING: a rename must not replace a file already there.
  if (!MoveFileExW(WidePath(path).c_str(), WidePath(target).c_str(), 0)) {
    // In use: another process holds the file open without sharing its deletion.
    ThrowInUseOrLastError(path, "could not rename", path + " to " + new_name);
  }
}

namespace {

// The root of the volume that holds a path, to tell whether a move crosses volumes.
std::wstring VolumeOf(const std::wstring& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  // When the volume cannot be told, the path stands for itself. Two different paths then count as
  // two volumes, and the move takes the copying way.
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH)) return path;
  std::wstring root(volume);
  // Roots are compared as text, and "C:\" and "c:\" are the same volume.
  std::transform(root.begin(), root.end(), root.begin(), towlower);
  return root;
}

// A move into another volume copies the file under a temporary name in the folder and writes
// it through to the disk when it is made ready; completing it renames the copy and deletes the
// original, which needs no room on either disk. Within a volume completing it is a rename.
class Win32PreparedMove : public PreparedMove {
 public:
  Win32PreparedMove(Win32FileSystem& fs, std::string path, std::string folder,
                    const std::string& name)
      : fs_(fs),
        path_(std::move(path)),
        folder_(std::move(folder)),
        target_(fs_.BuildPath(folder_, name)) {}
  ~Win32PreparedMove() override {
    // Covers a move that was dropped and one whose renaming failed: the copy goes and the original
    // is still in its place.
    if (!partial_.empty()) DeleteFileW(WidePath(partial_).c_str());
  }
  Win32PreparedMove(const Win32PreparedMove&) = delete;
  Win32PreparedMove& operator=(const Win32PreparedMove&) = delete;

  void Prepare() {
    if (VolumeOf(WidePath(path_)) == VolumeOf(WidePath(folder_))) return;
    const std::string partial = target_ + ".partial";
    // Without COPY_FILE_FAIL_IF_EXISTS a .partial file left by an earlier move is overwritten.
    if (!CopyFileExW(WidePath(path_).c_str(), WidePath(partial).c_str(), nullptr, nullptr, nullptr,
                     COPY_FILE_NO_BUFFERING | COPY_FILE_COPY_SYMLINK)) {
      ThrowLastError("could not copy", path_ + " to " + partial);
    }
    // Set once the copy exists, so that the destructor removes it when the flush below fails.
    partial_ = partial;
    // FlushFileBuffers needs a handle with write access, so the finished copy is opened again for
    // it.
    Handle copy(CreateFileW(WidePath(partial_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy.valid() || !FlushFileBuffers(copy.get())) ThrowLastError("could not flush", partial_);
  }

  void Complete() override {
    if (partial_.empty()) {
      if (!MoveFileExW(WidePath(path_).c_str(), WidePath(target_).c_str(),
                       MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        ThrowLastError("could not move", path_ + " to " + folder_);
      }
      Touch();
      return;
    }
    if (!MoveFileExW(WidePath(partial_).c_str(), WidePath(target_).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
      ThrowLastError("could not move", partial_);
    }
    partial_.clear();
    fs_.RemoveFile(path_);
  }

 private:
  // Gives the file moved in the time of its move, which a move within a volume keeps from the
  // original; a failure leaves the file its own time, and the move stands.
  void Touch() {
    Handle file(CreateFileW(WidePath(target_).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file.get(), nullptr, nullptr, &now);
  }

  // The members are initialized in this order, and target_ is built from fs_ and folder_, so those
  // two have to stay above it. The file system must outlive the move.
  Win32FileSystem& fs_;
  std::string path_;
  std::string folder_;
  std::string target_;
  std::string partial_;  // the copy made, while it has its temporary name
};

}  // namespace

std::unique_ptr<PreparedMove> Win32FileSystem::PrepareMove(const std::string& path,
                                                           const std::string& folder,
                                                           const std::string& name) {
  auto move = std::make_unique<Win32PreparedMove>(*this, path, folder, name);
  // If this throws, the move is destroyed on the way out and takes a copy already made with it.
  move->Prepare();
  return move;
}

// The flag for readability has no effect here: with no security attributes given, the new file
// takes its access rights from the folder.
void Win32FileSystem::ReplaceFileContents(const std::string& path, std::string_view content, bool) {
  const std::string partial = path + ".tmp";
  const std::wstring wide_partial = WidePath(partial);
  // Whatever is there goes by its name; the new file is made exclusively.
  if (!DeleteFileW(wide_partial.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    ThrowLastError("could not delete", partial);
  }
  {
    // Nothing is shared, so no other process can open the half-written file. For the same reason
    // the handle has to be closed before the rename, which would otherwise meet a sharing
    // violation.
    Handle file(CreateFileW(wide_partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) ThrowLastError("could not create", partial);
    const char* data = content.data();
    size_t size = content.size();
    while (size > 0) {
      const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(file.get(), data, chunk, &written, nullptr)) {
        ThrowLastError("could not write", partial);
      }
      data += written;
      size -= written;
    }
    // The content is flushed before the rename, so that the final name does not come to stand for
    // data still in memory.
    if (!FlushFileBuffers(file.get())) ThrowLastError("could not flush", partial);
    if (!file.Close()) ThrowLastError("could not close", partial);
  }
  if (!MoveFileExW(wide_partial.c_str(), WidePath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The code of the failed rename is kept, since deleting the temporary file may set another.
    // The file at path still has its old content.
    const DWORD code = GetLastError();
    DeleteFileW(wide_partial.c_str());
    SetLastError(code);
    ThrowLastError("could not rename", partial + " to " + path);
  }
}

void Win32FileSystem::SyncFolder(const std::string& folder) {
  // NTFS journals its folder entries itself; the folder is opened to report a missing one, and
  // a flush that the file system does not support for folders is not an error.
  Handle handle(CreateFileW(WidePath(folder).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) ThrowLastError("could not open folder", folder);
}

namespace {

// A folder held by a handle that does not share its deletion, so that it cannot be renamed,
// removed or replaced while it is held and its path keeps reaching it; its entries are reached
// by that path.
class Win32Folder : public Folder {
 public:
  Win32Folder(Win32FileSystem& fs, Handle handle, std::string path)
      : fs_(fs), handle_(std::move(handle)), path_(std::move(path)) {
    if (path_.empty() || !IsPathSeparator(path_.back())) path_ += '\\';
  }
  const std::string& path() const override { return path_; }
  bool FileExists(const std::string& name) override { return fs_.FileExists(path_ + name); }
  std::vector<FileEntry> ListFiles() override { return fs_.ListFiles(path_); }
  std::string ReadAll(const std::string& name) override {
    return fs_.ReadPlacedFile(path_ + name, INT64_MAX);
  }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    return fs_.CreateTextFile(path_ + name);
  }
  void RemoveFile(const std::string& name) override { fs_.RemoveFile(path_ + name); }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    fs_.RenameFile(path_ + name, new_name);
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    return fs_.PrepareMove(path, path_, name);
  }
  void Sync() override { fs_.SyncFolder(path_); }

 private:
  Win32FileSystem& fs_;
  Handle handle_;
  std::string path_;
};

bool SameSpelling(char a, char b) {
  if (IsPathSeparator(a) && IsPathSeparator(b)) return true;
  return ToLowerAscii(a) == ToLowerAscii(b);
}

// The paths of the steps of `path` below `base`, each a folder's whole path; none when it is not
// below it or a step is "." or "..".
std::optional<std::vector<std::string>> StepPathsBelow(const std::string& base,
                                                       const std::string& path) {
  size_t root = base.size();
  while (root > 0 && IsPathSeparator(base[root - 1])) --root;
  if (path.size() <= root + 1 || !IsPathSeparator(path[root])) return std::nullopt;
  for (size_t i = 0; i < root; ++i) {
    if (!SameSpelling(base[i], path[i])) return std::nullopt;
  }
  std::vector<std::string> steps;
  size_t at = root;
  while (at < path.size()) {
    size_t next = at + 1;
    while (next < path.size() && !IsPathSeparator(path[next])) ++next;
    const std::string step = path.substr(at + 1, next - at - 1);
    if (step == "." || step == "..") return std::nullopt;
    if (!step.empty()) steps.push_back(path.substr(0, next));
    at = next;
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

}  // namespace

std::unique_ptr<Folder> Win32FileSystem::OpenFolder(const std::string& base,
                                                    const std::string& path, bool create) {
  const std::optional<std::vector<std::string>> steps = StepPathsBelow(base, path);
  if (steps) {
    for (size_t i = 0; i < steps->size(); ++i) {
      const std::string& step = (*steps)[i];
      DWORD attributes = GetFileAttributesW(WidePath(step).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES && create && i + 1 == steps->size()) {
        if (!CreateDirectoryW(WidePath(step).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
          ThrowLastError("could not create folder", step);
        }
        attributes = GetFileAttributesW(WidePath(step).c_str());
      }
      if (attributes == INVALID_FILE_ATTRIBUTES) ThrowLastError("could not open folder", step);
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw Error(step +
                    " is a link (a reparse point) in place of a folder; no folder below "
                    "the data folder is reached through a link");
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        throw Error(step +
                    " is a file in place of a folder; no folder below the data folder is "
                    "reached through a link");
      }
    }
  } else if (create && !FolderExists(path)) {
    CreateFolder(path);
  }
  // Not shared for deletion: while it is held, the folder cannot be renamed, removed or
  // replaced by a link.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (steps ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  Handle handle(CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                            nullptr));
  if (!handle.valid()) ThrowLastError("could not open folder", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) ThrowLastError("could not open", path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (steps && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    throw Error(path +
                " is a link (a reparse point) in place of a folder; no folder below the "
                "data folder is reached through a link");
  }
  return std::make_unique<Win32Folder>(*this, std::move(handle), path);
}

}  // namespace tollaven
