/*
 * Appends bytes to files through Win32 handles and renames files within their folder. Both ways of
 * opening go through one helper, and the handle then belongs to an append object that closes it
 * when destroyed. That object keeps its own byte count, which starts at 0 or at the existing
 * length and grows with each write. Failures become an Error carrying the system's text, except
 * that a name already taken is an ordinary result: nullptr or false.
 */
#include "platform/append_file-win32.h"

#include <windows.h>

#include "base/error.h"
#include "platform/wide-win32.h"

namespace tollaven {
namespace {

// Being noreturn, it can end a function such as RenameWithoutReplacing that must otherwise return
// a value.
[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD err) {
  throw Error(what + " " + path + ": " + ErrorText(err));
}

class Win32AppendFile : public AppendFile {
 public:
  Win32AppendFile(Handle file, std::string path, int64_t size)
      : file_(std::move(file)), path_(std::move(path)), size_(size) {}

  void Append(std::string_view data) override {
    while (!data.empty()) {
      // WriteFile takes a DWORD length, so larger data goes out in pieces: 600 MiB is written as
      // 256, 256 and 88 MiB.
      const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!WriteFile(file_.get(), data.data(), chunk, &written, nullptr)) {
        Fail("could not write", path_, GetLastError());
      }
      // A successful call that wrote nothing would leave data unchanged and loop forever. It set
      // no error code, so one is supplied.
      if (written == 0) Fail("could not write", path_, ERROR_WRITE_FAULT);
      // Counted after each piece, so that Size is right even when a later piece throws.
      size_ += written;
      data.remove_prefix(written);
    }
  }
  void Sync() override {
    if (!FlushFileBuffers(file_.get())) Fail("could not sync", path_, GetLastError());
  }
  int64_t Size() const override { return size_; }
  bool IsNamed() const override {
    // Removed while open (the handle shares deletion): the name goes when the handle closes.
    FILE_STANDARD_INFO standard{};
    // If this query fails, the comparison by name below still decides.
    if (GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &standard, sizeof(standard)) &&
        standard.DeletePending) {
      return false;
    }
    // Asks for no access, since only the identity is needed. Backup semantics lets a folder now
    // under the name be opened too, and a link is opened itself rather than its target.
    Handle named(CreateFileW(
        WidePath(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!named.valid()) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
      Fail("could not check", path_, err);
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION other{};
    if (!GetFileInformationByHandle(file_.get(), &mine) ||
        !GetFileInformationByHandle(named.get(), &other)) {
      Fail("could not check", path_, GetLastError());
    }
    // Volume serial and file index together identify a file; both handles are still open here, so
    // the index cannot have been reused.
    return mine.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == other.nFileIndexHigh && mine.nFileIndexLow == other.nFileIndexLow;
  }

 private:
  Handle file_;
  std::string path_;
  int64_t size_;
};

// "C:\data\a.part" gives "C:\data", and a bare "a.part" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

Handle Open(const std::string& path, DWORD disposition) {
  // Reading the attributes too: IsNamed compares the file's identity.
  return Handle(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

std::unique_ptr<AppendFile> Win32AppendFiles::CreateNew(const std::string& path) {
  Handle file = Open(path, CREATE_NEW);
  if (!file.valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return nullptr;
    Fail("could not create", path, err);
  }
  return std::make_unique<Win32AppendFile>(std::move(file), path, 0);
}

std::unique_ptr<AppendFile> Win32AppendFiles::OpenExisting(const std::string& path) {
  Handle file = Open(path, OPEN_EXISTING);
  if (!file.valid()) Fail("could not open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked on the open handle rather than the path, so the file examined is the one written.
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw Error("not a regular file: " + path);
  }
  LARGE_INTEGER end{};
  // Writes start at the file pointer, which is 0 after opening; without this move the first Append
  // would overwrite the beginning. For a 13-byte file, end becomes 13.
  if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) {
    Fail("could not open", path, GetLastError());
  }
  return std::make_unique<Win32AppendFile>(std::move(file), path, end.QuadPart);
}

bool Win32AppendFiles::RenameWithoutReplacing(const std::string& path,
                                              const std::string& new_name) {
  const std::string target = FolderOf(path) + "\\" + new_name;
  // The system itself refuses a taken name, so no separate existence check leaves a gap before the
  // rename.
  if (MoveFileExW(WidePath(path).c_str(), WidePath(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  Fail("could not rename", path, err);
}

void Win32AppendFiles::RenameReplacing(const std::string& path, const std::string& new_name) {
  const std::string target = FolderOf(path) + "\\" + new_name;
  if (!MoveFileExW(WidePath(path).c_str(), WidePath(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail("could not rename", path, GetLastError());
  }
}

}  // namespace tollaven
