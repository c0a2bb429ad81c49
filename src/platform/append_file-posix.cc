#include "platform/append_file-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "platform/rename-posix.h"

namespace tollaven {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw Error(what + " " + path + ": " + std::strerror(err));
}

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path, int64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~PosixAppendFile() override { ::close(fd_); }
  PosixAppendFile(const PosixAppendFile&) = delete;
  PosixAppendFile& operator=(const PosixAppendFile&) = delete;

  void Append(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("could not write", path_, errno);
      }
      size_ += n;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  void Sync() override {
    if (::fdatasync(fd_) != 0) Fail("could not sync", path_, errno);
  }
  int64_t Size() const override { return size_; }
  bool IsNamed() const override {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_, &mine) != 0) Fail("could not check", path_, errno);
    if (::lstat(path_.c_str(), &named) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      Fail("could not check", path_, errno);
    }
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  }

 private:
  int fd_;
  std::string path_;
  int64_t size_;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::unique_ptr<AppendFile> PosixAppendFiles::CreateNew(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    Fail("could not create", path, errno);
  }
  return std::make_unique<PosixAppendFile>(fd, path, 0);
}

std::unique_ptr<AppendFile> PosixAppendFiles::OpenExisting(const std::string& path) {
  // O_NONBLOCK: a FIFO planted under the name must not make the open wait for a writer.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("could not open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Error("not a regular file: " + path);
  }
  return std::make_unique<PosixAppendFile>(fd, path, static_cast<int64_t>(info.st_size));
}

bool PosixAppendFiles::RenameWithoutReplacing(const std::string& path,
                                              const std::string& new_name) {
  const std::string target = FolderOf(path) + "/" + new_name;
  const int err =
      tollaven::RenameWithoutReplacing(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str());
  if (err == EEXIST) return false;
  if (err != 0) Fail("could not rename", path, err);
  return true;
}

void PosixAppendFiles::RenameReplacing(const std::string& path, const std::string& new_name) {
  const std::string target = FolderOf(path) + "/" + new_name;
  if (::rename(path.c_str(), target.c_str()) != 0) Fail("could not rename", path, errno);
}

}  // namespace tollaven
