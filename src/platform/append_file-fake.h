#pragma once

#include <set>
#include <string>

#include "platform/append_file.h"
#include "platform/file_system-fake.h"

namespace tollaven {

// Append files inside a FakeFileSystem's map. Tests can make writes and syncs fail and see
// which bytes were synced: `synced` holds each file's length at its last Sync.
class FakeAppendFiles : public AppendFiles {
 public:
  explicit FakeAppendFiles(FakeFileSystem& fs) : fs_(fs) {}
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenExisting(const std::string& path) override;
  bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) override;
  void RenameReplacing(const std::string& path, const std::string& new_name) override;

  // A write that would make a file longer than this fails after filling it up to the limit.
  long long write_limit = -1;
  bool fail_sync = false;
  bool fail_rename = false;  // RenameWithoutReplacing fails, as in a folder not writable
  std::map<std::string, size_t> synced;
  int syncs = 0;
  // Which file each path names: a file is named while its path still has its number. A test
  // puts another file under a path (as someone replacing it would) with PutInstead; removing
  // the path from the file system's map removes the file.
  std::map<std::string, int> numbers;
  int next_number = 1;
  void PutInstead(const std::string& path, const std::string& content);

 private:
  FakeFileSystem& fs_;
};

}  // namespace tollaven
