/*
 * Splits the kill point into an operation and a name ending, then compares both with each rename
 * and existence check before forwarding it, so the target has not begun that call when the process
 * dies. Opened folders are wrapped and ask the same file system object, so one setting covers both
 * routes.
 */
#include "support/killing_file_system.h"

#include <csignal>
#include <memory>
#include <string>
#include <utility>

namespace tollaven::testing_support {
namespace {

class KillingFolder : public FolderWrapper {
 public:
  KillingFolder(const KillingFileSystem& fs, std::unique_ptr<Folder> target)
      : FolderWrapper(std::move(target)), fs_(fs) {}
  bool FileExists(const std::string& name) override {
    fs_.KillAt("exists", name);
    return FolderWrapper::FileExists(name);
  }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    fs_.KillAt("rename", new_name);
    FolderWrapper::RenameFile(name, new_name);
  }

 private:
  // Held by reference, so the file system must outlive the folders it opens.
  const KillingFileSystem& fs_;
};

}  // namespace

KillingFileSystem::KillingFileSystem(FileSystem& target, const std::string& at)
    : FileSystemWrapper(target) {
  const size_t colon = at.find(':');
  // Both fields stay empty here, and no caller passes an empty operation, so KillAt never matches.
  if (colon == std::string::npos) return;
  operation_ = at.substr(0, colon);
  // Only the first colon splits: "exists:a:b" gives "exists" and "a:b".
  end_ = at.substr(colon + 1);
}

void KillingFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  KillAt("rename", new_name);
  FileSystemWrapper::RenameFile(path, new_name);
}

bool KillingFileSystem::FileExists(const std::string& path) {
  KillAt("exists", path);
  return FileSystemWrapper::FileExists(path);
}

std::unique_ptr<Folder> KillingFileSystem::OpenFolder(const std::string& base,
                                                      const std::string& path, bool create) {
  return std::make_unique<KillingFolder>(*this, FileSystemWrapper::OpenFolder(base, path, create));
}

void KillingFileSystem::KillAt(const char* operation, const std::string& name) const {
  // SIGKILL cannot be caught, so no destructors run and no buffered output is flushed. With
  // nothing after the colon, every name matches.
  if (operation_ == operation && name.ends_with(end_)) std::raise(SIGKILL);
}

}  // namespace tollaven::testing_support
