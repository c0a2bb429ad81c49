#pragma once

#include <memory>

#include "platform/append_file.h"

namespace tollaven {

class PosixFlushAhead;

// Append files on POSIX: O_APPEND writes straight to the kernel, fdatasync, O_NOFOLLOW, and
// renames that never replace (platform/rename-posix.h: a hard link and an unlink where the file
// system has no RENAME_NOREPLACE). A file that takes a lot of bytes between two syncs is
// flushed ahead of its next sync on a thread of the factory's, started when first needed, so
// that the sync finds little left to do; a sync still returns only once every byte appended
// before it is on stable storage, and reports a failure of such a flush as its own. Files may
// outlive the factory.
class PosixAppendFiles : public AppendFiles {
 public:
  PosixAppendFiles();
  ~PosixAppendFiles() override;
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenExisting(const std::string& path) override;
  bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) override;
  void RenameReplacing(const std::string& path, const std::string& new_name) override;

 private:
  std::shared_ptr<PosixFlushAhead> flush_ahead_;
};

}  // namespace tollaven
