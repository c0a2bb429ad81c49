#include "platform/append_file-posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "platform/rename-posix.h"

namespace tollaven {

// Flushes files' data to stable storage ahead of their syncs, on a thread of its own, so that
// the disk works while the writer goes on appending: a sync on the writer's thread would
// otherwise wait for all the bytes since the last one, and the writer would read nothing
// meanwhile. It only ever adds flushes; the file's own Sync still flushes and waits.
class PosixFlushAhead {
 public:
  // A file's descriptor, shared by the file and the queue, closed when both let go.
  struct Target {
    explicit Target(int descriptor) : fd(descriptor) {}
    ~Target() { ::close(fd); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    const int fd;
    // Guarded by the mutex of the PosixFlushAhead.
    bool queued = false;
    bool flushing = false;
    int error = 0;  // the errno of a failed flush, for the file's next Sync
  };

  PosixFlushAhead() = default;
  ~PosixFlushAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  PosixFlushAhead(const PosixFlushAhead&) = delete;
  PosixFlushAhead& operator=(const PosixFlushAhead&) = delete;

  // Queues a flush of the target unless one waits already; never waits for the disk. Without
  // a thread (none could be started) it does nothing: the syncs do the work as before.
  void Ask(const std::shared_ptr<Target>& target) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (target->queued || stop_ || unavailable_) return;
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
          // Not a trap: flushing ahead is only ever early; without it nothing is lost.
          unavailable_ = true;
          return;
        }
      }
      target->queued = true;
      queue_.push_back(target);
    }
    wake_.notify_one();
  }

  // For the target's Sync, after its own flush: drops a flush still queued, waits for one in
  // progress, and returns the errno of one that failed since the last Settle (0: none). A
  // failed flush reports its error to the one flush that sees it first, which may be this
  // thread's and not the Sync's: the error is handed on here.
  int Settle(Target& target) {
    std::unique_lock<std::mutex> lock(mutex_);
    target.queued = false;
    settled_.wait(lock, [&target] { return !target.flushing; });
    const int error = target.error;
    target.error = 0;
    return error;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::shared_ptr<Target> target = std::move(queue_.front());
      queue_.pop_front();
      if (!target->queued) continue;  // settled by a Sync meanwhile
      target->queued = false;
      target->flushing = true;
      lock.unlock();
      const int error = ::fdatasync(target->fd) == 0 ? 0 : errno;
      lock.lock();
      target->flushing = false;
      if (error != 0 && target->error == 0) target->error = error;
      settled_.notify_all();
      // Let go outside the lock: the last holder closes the descriptor.
      lock.unlock();
      target.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // for the thread: a flush queued, or the stop
  std::condition_variable settled_;  // for Settle: a flush ended
  std::deque<std::shared_ptr<Target>> queue_;
  bool stop_ = false;
  bool unavailable_ = false;
  std::thread thread_;  // started at the first Ask
};

namespace {

// Bytes appended since the last sync (or flush asked for) after which a flush is asked for
// ahead of the next sync; a source that delivers less never starts the thread.
constexpr int64_t kFlushAheadBytes = 2 * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw Error(what + " " + path + ": " + std::strerror(err));
}

class PosixAppendFile : public AppendFile {
 public:
  PosixAppendFile(int fd, std::string path, int64_t size,
                  std::shared_ptr<PosixFlushAhead> flush_ahead)
      : target_(std::make_shared<PosixFlushAhead::Target>(fd)),
        fd_(fd),
        path_(std::move(path)),
        size_(size),
        asked_at_(size),
        flush_ahead_(std::move(flush_ahead)) {}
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
    if (size_ - asked_at_ >= kFlushAheadBytes) {
      flush_ahead_->Ask(target_);
      asked_at_ = size_;
    }
  }
  void Sync() override {
    const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
    // A flush ahead that failed counts as this sync's failure, also when this one worked.
    const int ahead = flush_ahead_->Settle(*target_);
    asked_at_ = size_;
    if (error != 0) Fail("could not sync", path_, error);
    if (ahead != 0) Fail("could not sync", path_, ahead);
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
  // Owns the descriptor, and keeps it open while a flush of it is queued or in progress.
  std::shared_ptr<PosixFlushAhead::Target> target_;
  int fd_;
  std::string path_;
  int64_t size_;
  int64_t asked_at_;  // the size at the last sync, or at the last flush asked for
  std::shared_ptr<PosixFlushAhead> flush_ahead_;
};

// Gives "." for "a", "/" for "/a" and "/data" for "/data/a"; without the middle case the folder
// would be empty.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PosixAppendFiles::PosixAppendFiles() : flush_ahead_(std::make_shared<PosixFlushAhead>()) {}

PosixAppendFiles::~PosixAppendFiles() = default;

std::unique_ptr<AppendFile> PosixAppendFiles::CreateNew(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    Fail("could not create", path, errno);
  }
  return std::make_unique<PosixAppendFile>(fd, path, 0, flush_ahead_);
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
  return std::make_unique<PosixAppendFile>(fd, path, static_cast<int64_t>(info.st_size),
                                           flush_ahead_);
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
