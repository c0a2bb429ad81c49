#include "platform/file_system-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system-text_stream.h"
#include "platform/rename-posix.h"

namespace tollaven {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path, int err) {
  const std::string description = what + " " + path + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM) throw AccessDeniedError(description);
  throw Error(description);
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("could not write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Whether another process holds an advisory lock (flock or fcntl) on the open file.
bool HeldByAnotherProcess(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

const char* KindName(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

// A file that an outside process placed, open for reading: never through a link, never
// blocking on a FIFO or a device, and only when it is a regular file.
class PlacedFile {
 public:
  explicit PlacedFile(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.get() < 0) {
      if (errno == ELOOP) throw RefusedFileError(path + " is a symbolic link; it is not read");
      ThrowErrno("could not open", path, errno);
    }
    if (::fstat(fd_.get(), &st_) != 0) ThrowErrno("could not read", path, errno);
    if (!S_ISREG(st_.st_mode)) {
      throw RefusedFileError(path + " is " + KindName(st_.st_mode) + "; it is not read");
    }
  }

  int fd() const { return fd_.get(); }
  int64_t size() const { return st_.st_size; }
  mode_t mode() const { return st_.st_mode; }

  // The file's bytes, as many as its size when it was opened; a file that grew meanwhile
  // fails, since its writer is not done with it.
  std::string ReadAll() {
    std::string content;
    try {
      content.resize(static_cast<size_t>(st_.st_size));
    } catch (const std::bad_alloc&) {
      throw Error("not enough memory to read " + path_ + " (" + std::to_string(st_.st_size) +
                  " bytes)");
    }
    size_t filled = 0;
    while (filled < content.size()) {
      const ssize_t n = ::read(fd_.get(), content.data() + filled, content.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("could not read", path_, errno);
      }
      if (n == 0) break;  // it became shorter
      filled += static_cast<size_t>(n);
    }
    content.resize(filled);
    char more = 0;
    ssize_t n = 0;
    do {
      n = ::read(fd_.get(), &more, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) ThrowErrno("could not read", path_, errno);
    if (n > 0) throw Error(path_ + " grew while it was read; it is read again later");
    return content;
  }

 private:
  std::string path_;
  Fd fd_;
  struct stat st_ {};
};

std::string IdentityText(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class PosixTextStream : public BufferedTextStream {
 public:
  PosixTextStream(int fd, std::string path, std::string identity)
      : BufferedTextStream(std::move(path)), fd_(fd), identity_(std::move(identity)) {}

  std::string Identity() const override { return identity_; }

  void Close() override {
    if (fd_.get() < 0) return;
    if (!Failed()) Flush();
    if (!Failed() && ::fsync(fd_.get()) != 0) Fail("could not flush", std::strerror(errno));
    if (!fd_.Close() && !Failed()) Fail("could not close", std::strerror(errno));
  }

 private:
  void Write(const char* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("could not write", std::strerror(errno));
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  Fd fd_;
  std::string identity_;
};

}  // namespace

std::string PosixFileSystem::ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string PosixFileSystem::ExecutablePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n < 0) ThrowErrno("could not resolve", "/proc/self/exe", errno);
  return std::string(buffer, static_cast<size_t>(n));
}

std::string PosixFileSystem::ParentFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string PosixFileSystem::BuildPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string PosixFileSystem::BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool PosixFileSystem::FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PosixFileSystem::CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0750) != 0) ThrowErrno("could not create folder", path, errno);
}

bool PosixFileSystem::FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t PosixFileSystem::FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowErrno("could not read the size of", path, errno);
  return st.st_size;
}

bool PosixFileSystem::NameFits(const std::string& folder, const std::string& name) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return name.size() <= static_cast<size_t>(longest > 0 ? longest : 255);
}

FileSystem::FolderState PosixFileSystem::InspectFolder(const std::string& path) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  FolderState state;
  struct stat st {};
  state.is_link = ::lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (::stat(bare.c_str(), &st) != 0) return state;
  state.exists = true;
  state.is_folder = S_ISDIR(st.st_mode);
  state.writable = state.is_folder && ::access(bare.c_str(), W_OK | X_OK) == 0;
  return state;
}

std::string PosixFileSystem::Identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) ThrowErrno("could not read", path, errno);
  return IdentityText(st);
}

std::string PosixFileSystem::EntryIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ThrowErrno("could not read", path, errno);
  return IdentityText(st);
}

namespace {

// The entries of an open folder, which it closes: each looked at by its own name without
// following a link, its path `prefix` and the name; a folder, and an entry gone since the
// listing, are not listed. Sorted by name. `folder` names the folder in an error.
std::vector<FileEntry> ReadEntries(DIR* dir, const std::string& prefix, const std::string& folder) {
  std::vector<FileEntry> files;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    FileEntry file;
    file.name = entry->d_name;
    file.path = prefix + file.name;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode)) {
      file.modified_unix_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 +
                              static_cast<int64_t>(st.st_mtim.tv_nsec / 1000000);
      if (S_ISREG(st.st_mode)) {
        file.size = st.st_size;
      } else {
        file.kind = S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
      }
      files.push_back(std::move(file));
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) ThrowErrno("could not list folder", folder, err);
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return files;
}

}  // namespace

std::vector<FileEntry> PosixFileSystem::ListFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) ThrowErrno("could not list folder", folder, errno);
  return ReadEntries(dir, BuildPath(folder, ""), folder);
}

namespace {

// Opens a file for reading without blocking (a FIFO would wait for a writer) and refuses what is
// not a regular file. -1 with errno set when the open itself failed.
int OpenRegularFile(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowErrno("could not read", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("could not read " + path + ": not a regular file");
  }
  return fd;
}

std::string ReadOpenFile(int fd, const struct stat& st, const std::string& path) {
  std::string content;
  content.resize(static_cast<size_t>(st.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + 4096);
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("could not read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace

std::string PosixFileSystem::ReadAll(const std::string& path) {
  struct stat st {};
  Fd fd(OpenRegularFile(path, st));
  if (fd.get() < 0) ThrowErrno("could not open", path, errno);
  if (HeldByAnotherProcess(fd.get())) throw Error("file is in use by another process: " + path);
  return ReadOpenFile(fd.get(), st, path);
}

std::optional<std::string> PosixFileSystem::ReadSettingsFile(const std::string& path) {
  struct stat st {};
  Fd fd(OpenRegularFile(path, st));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno("could not open", path, errno);
  }
  return ReadOpenFile(fd.get(), st, path);
}

std::string PosixFileSystem::ReadPlacedFile(const std::string& path, int64_t max_size) {
  PlacedFile file(path);
  if (HeldByAnotherProcess(file.fd())) {
    throw Error("file is in use by another process: " + path);
  }
  if (file.size() > max_size) {
    throw RefusedFileError(path + " is " + std::to_string(file.size()) +
                           " bytes long, more than the " + std::to_string(max_size) +
                           " bytes a pass reads from one file; it is not read");
  }
  return file.ReadAll();
}

std::unique_ptr<TextStream> PosixFileSystem::CreateTextFile(const std::string& path) {
  // Whatever has the name (a file left behind, a link, a FIFO) goes by its name; the exclusive
  // creation then fails rather than open anything another process put there meanwhile.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno("could not create", path, errno);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd < 0) ThrowErrno("could not create", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowErrno("could not create", path, err);
  }
  return std::make_unique<PosixTextStream>(fd, path, IdentityText(st));
}

void PosixFileSystem::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ThrowErrno("could not delete", path, errno);
}

void PosixFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  const std::string target = BuildPath(ParentFolder(path), new_name);
  // A rename must not replace a file already there.
  const int err = RenameWithoutReplacing(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str());
  if (err != 0) ThrowErrno("could not rename", path + " to " + new_name, err);
}

namespace {

// A move into another file system goes through a durable copy under a temporary name, and the
// original is removed only once the copy has its name, so that a crash leaves the file in one
// place or both but never in none.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class PosixPreparedMove : public PreparedMove {
 public:
  // `dir`: the descriptor of the folder moved into, `folder` its path for messages; the move
  // owns the descriptor.
  PosixPreparedMove(std::string path, int dir, std::string folder, std::string name)
      : path_(std::move(path)),
        dir_(dir),
        folder_(std::move(folder)),
        name_(std::move(name)),
        partial_name_(name_ + ".partial") {}
  ~PosixPreparedMove() override {
    if (copied_) ::unlinkat(dir_.get(), partial_name_.c_str(), 0);
  }
  PosixPreparedMove(const PosixPreparedMove&) = delete;
  PosixPreparedMove& operator=(const PosixPreparedMove&) = delete;

  // Copies the file into the folder under its temporary name, when the two are on different
  // file systems.
  void Prepare() {
    struct stat file {};
    struct stat folder {};
    if (::lstat(path_.c_str(), &file) != 0) ThrowErrno("could not move", path_, errno);
    if (::fstat(dir_.get(), &folder) != 0) ThrowErrno("could not move into", folder_, errno);
    if (file.st_dev != folder.st_dev) Copy();
  }

  void Complete() override {
    if (!copied_) {
      // A move never replaces a file that has the name in the folder by now.
      const int err = RenameWithoutReplacing(AT_FDCWD, path_.c_str(), dir_.get(), name_.c_str());
      if (err == 0) {
        Touch();
        return;
      }
      // Two mounts of one file system share their device but not renames.
      if (err != EXDEV) ThrowErrno("could not move", path_ + " to " + folder_, err);
      Copy();
    }
    const int err =
        RenameWithoutReplacing(dir_.get(), partial_name_.c_str(), dir_.get(), name_.c_str());
    if (err != 0) ThrowErrno("could not move", JoinPath(folder_, partial_name_), err);
    copied_ = false;
    if (::fsync(dir_.get()) != 0) ThrowErrno("could not sync folder", folder_, errno);
    if (::unlink(path_.c_str()) != 0) ThrowErrno("could not delete", path_, errno);
  }

 private:
  // Gives the file moved in the time of its move, which a rename keeps from the original. Both
  // times to now, which needs only the right to write the file, not to own it; a failure leaves
  // the file its own time, and the move stands.
  void Touch() { ::utimensat(dir_.get(), name_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW); }

  // The copy keeps the original's mode bits; its content is read as a placed file is, so a
  // link that took the file's place is not followed.
  void Copy() {
    PlacedFile in(path_);
    const std::string content = in.ReadAll();
    const std::string partial = JoinPath(folder_, partial_name_);
    if (::unlinkat(dir_.get(), partial_name_.c_str(), 0) != 0 && errno != ENOENT) {
      ThrowErrno("could not create", partial, errno);
    }
    Fd out(::openat(dir_.get(), partial_name_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (out.get() < 0) ThrowErrno("could not create", partial, errno);
    copied_ = true;
    if (::fchmod(out.get(), in.mode() & 0777) != 0) ThrowErrno("could not create", partial, errno);
    WriteAll(out.get(), content.data(), content.size(), partial);
    if (::fsync(out.get()) != 0) ThrowErrno("could not flush", partial, errno);
    if (!out.Close()) ThrowErrno("could not close", partial, errno);
  }

  std::string path_;
  Fd dir_;
  std::string folder_;
  std::string name_;
  std::string partial_name_;
  bool copied_ = false;  // the copy made, while it has its temporary name
};

std::unique_ptr<PreparedMove> PrepareMoveInto(const std::string& path, int dir,
                                              const std::string& folder, const std::string& name) {
  auto move = std::make_unique<PosixPreparedMove>(path, dir, folder, name);
  move->Prepare();
  return move;
}

// A folder reached through its descriptor: every entry by openat and its kin.
class PosixFolder : public Folder {
 public:
  PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    if (path_.empty() || path_.back() != '/') path_ += '/';
  }

  const std::string& path() const override { return path_; }

  bool FileExists(const std::string& name) override {
    struct stat st {};
    return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(st.st_mode);
  }

  std::vector<FileEntry> ListFiles() override {
    const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("could not list folder", path_, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      ThrowErrno("could not list folder", path_, err);
    }
    return ReadEntries(dir, path_, path_);
  }

  std::string ReadAll(const std::string& name) override {
    const std::string path = path_ + name;
    Fd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ELOOP) throw RefusedFileError(path + " is a symbolic link; it is not read");
      ThrowErrno("could not open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) ThrowErrno("could not read", path, errno);
    if (!S_ISREG(st.st_mode)) {
      throw RefusedFileError(path + " is " + KindName(st.st_mode) + "; it is not read");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("could not read", path, errno);
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
    return content;
  }

  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    const std::string path = path_ + name;
    // As FileSystem::CreateTextFile: whatever has the name goes by its name, and the exclusive
    // creation fails rather than open what another process put there meanwhile.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      ThrowErrno("could not create", path, errno);
    }
    const int fd =
        ::openat(fd_.get(), name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0) ThrowErrno("could not create", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      ThrowErrno("could not create", path, err);
    }
    return std::make_unique<PosixTextStream>(fd, path, IdentityText(st));
  }

  void RemoveFile(const std::string& name) override {
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) {
      ThrowErrno("could not delete", path_ + name, errno);
    }
  }

  void RenameFile(const std::string& name, const std::string& new_name) override {
    const int err = RenameWithoutReplacing(fd_.get(), name.c_str(), fd_.get(), new_name.c_str());
    if (err != 0) ThrowErrno("could not rename", path_ + name + " to " + new_name, err);
  }

  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    const int dir = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (dir < 0) ThrowErrno("could not move into", path_, errno);
    return PrepareMoveInto(path, dir, path_, name);
  }

  void Sync() override {
    if (::fsync(fd_.get()) != 0) ThrowErrno("could not sync folder", path_, errno);
  }

 private:
  Fd fd_;
  std::string path_;
};

// The steps of `path` below `base`, when it is below it: "a/b/" below "a/" gives {"b"}. None
// when it is not, or when a step is "." or "..", which could lead out.
std::optional<std::vector<std::string>> StepsBelow(const std::string& base,
                                                   const std::string& path) {
  std::string root = base;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  std::vector<std::string> steps;
  size_t at = root.size();
  while (at < path.size()) {
    const size_t next = path.find('/', at + 1);
    const std::string step =
        path.substr(at + 1, (next == std::string::npos ? path.size() : next) - at - 1);
    if (step == "." || step == "..") return std::nullopt;
    if (!step.empty()) steps.push_back(step);
    at = next == std::string::npos ? path.size() : next;
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

}  // namespace

std::unique_ptr<PreparedMove> PosixFileSystem::PrepareMove(const std::string& path,
                                                           const std::string& folder,
                                                           const std::string& name) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) ThrowErrno("could not move into", folder, errno);
  return PrepareMoveInto(path, dir, folder, name);
}

std::unique_ptr<Folder> PosixFileSystem::OpenFolder(const std::string& base,
                                                    const std::string& path, bool create) {
  const std::optional<std::vector<std::string>> steps = StepsBelow(base, path);
  if (!steps) {
    // Outside the data folder: where the operator's setting points, links and all.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdir(path.c_str(), 0750) != 0 && errno != EEXIST) {
        ThrowErrno("could not create folder", path, errno);
      }
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) ThrowErrno("could not open folder", path, errno);
    return std::make_unique<PosixFolder>(fd, path);
  }
  Fd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) ThrowErrno("could not open folder", base, errno);
  std::string reached = base;
  for (size_t i = 0; i < steps->size(); ++i) {
    const std::string& step = (*steps)[i];
    reached = JoinPath(reached, step);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at.get(), step.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create && i + 1 == steps->size()) {
      if (::mkdirat(at.get(), step.c_str(), 0750) != 0 && errno != EEXIST) {
        ThrowErrno("could not create folder", reached, errno);
      }
      fd = ::openat(at.get(), step.c_str(), kFlags);
    }
    if (fd < 0) {
      const int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(at.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        throw Error(reached + " is " + (S_ISREG(st.st_mode) ? "a file" : KindName(st.st_mode)) +
                    " in place of a folder; no folder below the data folder is reached through "
                    "a link");
      }
      ThrowErrno("could not open folder", reached, err);
    }
    at = Fd(fd);
  }
  return std::make_unique<PosixFolder>(at.Release(), path);
}

void PosixFileSystem::ReplaceFileContents(const std::string& path, std::string_view content,
                                          bool readable_by_all) {
  const std::string partial = path + ".tmp";
  // Whatever is there (a link too) goes by its name; the new file is made exclusively.
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) {
    ThrowErrno("could not delete", partial, errno);
  }
  Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                readable_by_all ? 0644 : 0640));
  if (out.get() < 0) ThrowErrno("could not create", partial, errno);
  // For every reader means for every reader: the service's umask (0007 in the package) would
  // keep a metrics collector of another user out.
  if (readable_by_all && ::fchmod(out.get(), 0644) != 0) {
    ThrowErrno("could not set the mode of", partial, errno);
  }
  WriteAll(out.get(), content.data(), content.size(), partial);
  if (::fsync(out.get()) != 0) ThrowErrno("could not flush", partial, errno);
  if (!out.Close()) ThrowErrno("could not close", partial, errno);
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(partial.c_str());
    ThrowErrno("could not rename", partial + " to " + path, err);
  }
}

void PosixFileSystem::SyncFolder(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) ThrowErrno("could not open folder", folder, errno);
  if (::fsync(fd.get()) != 0) ThrowErrno("could not sync folder", folder, errno);
}

}  // namespace tollaven
