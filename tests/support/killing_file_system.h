#pragma once

#include <memory>
#include <string>

#include "platform/file_system_wrapper.h"

namespace tollaven::testing_support {

// A file system that ends the process with SIGKILL at one moment of its work, as a crash at
// that moment would, and passes every call on to its target otherwise. `at` names the moment:
//   "rename:<end>"  just before a file is renamed to a name that ends so
//   "exists:<end>"  just before it is asked whether a file whose path (or name, in a folder)
//                   ends so exists
// the folders it opens meeting the same points. Any other `at` (empty included) kills nothing.
// The target must outlive it.
class KillingFileSystem : public FileSystemWrapper {
 public:
  KillingFileSystem(FileSystem& target, const std::string& at);

  void RenameFile(const std::string& path, const std::string& new_name) override;
  bool FileExists(const std::string& path) override;
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override;

  // Ends the process when `operation` on `name` is the moment named.
  void KillAt(const char* operation, const std::string& name) const;

 private:
  std::string operation_;
  std::string end_;
};

}  // namespace tollaven::testing_support
