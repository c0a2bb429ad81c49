#pragma once

#include "platform/append_file.h"

namespace tollaven {

// Append files on POSIX: O_APPEND writes straight to the kernel, fdatasync, O_NOFOLLOW, and
// renames that never replace (platform/rename-posix.h: a hard link and an unlink where the file
// system has no RENAME_NOREPLACE).
class PosixAppendFiles : public AppendFiles {
 public:
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenExisting(const std::string& path) override;
  bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) override;
  void RenameReplacing(const std::string& path, const std::string& new_name) override;
};

}  // namespace tollaven
