#pragma once

#include "platform/append_file.h"

namespace tollaven {

// Append files on Windows: each Append is a WriteFile at the end of the file, straight to the
// system (no buffer in the process); Sync is FlushFileBuffers. A file is opened without
// following a link (FILE_FLAG_OPEN_REPARSE_POINT) and shared for reading and renaming only, so
// that no other program writes it meanwhile. The renames are MoveFileEx with write-through, and
// without MOVEFILE_REPLACE_EXISTING where nothing may be replaced.
class Win32AppendFiles : public AppendFiles {
 public:
  std::unique_ptr<AppendFile> CreateNew(const std::string& path) override;
  std::unique_ptr<AppendFile> OpenExisting(const std::string& path) override;
  bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) override;
  void RenameReplacing(const std::string& path, const std::string& new_name) override;
};

}  // namespace tollaven
