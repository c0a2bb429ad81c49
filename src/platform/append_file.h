#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tollaven {

// A file open for appending bytes as they are, without buffering in the process: what Append
// returned from is in the operating system's hands (it survives the process being killed) and
// what Sync returned from is on stable storage. Closed when the object is destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends all the bytes. Throws an Error with the cause when that fails; Size then tells how
  // many of them made it.
  virtual void Append(std::string_view data) = 0;
  // Flushes the file's data to stable storage (fdatasync). Throws an Error when that fails.
  virtual void Sync() = 0;
  // The bytes in the file.
  virtual int64_t Size() const = 0;
  // Whether the path the file was created or opened under still names this very file: false
  // once someone removed it, or renamed it and perhaps put another file under its name (what
  // is appended then goes where nobody reads it). Throws an Error when that cannot be told.
  virtual bool IsNamed() const = 0;
};

// The two file operations of a writer that must never overwrite: a new file, and a rename that
// refuses to replace. Both stay within the folder they are given and never follow a link.
class AppendFiles {
 public:
  virtual ~AppendFiles() = default;
  // Creates a new, empty file; nullptr when a file (or link) of that name exists. Throws an
  // Error for any other failure.
  virtual std::unique_ptr<AppendFile> CreateNew(const std::string& path) = 0;
  // Opens an existing regular file to append to it; throws an Error when it is missing, is a
  // link or anything but a regular file, or cannot be opened.
  virtual std::unique_ptr<AppendFile> OpenExisting(const std::string& path) = 0;
  // Renames a file within its folder unless an entry of the new name exists: false then, and
  // nothing changed. Throws an Error for any other failure.
  virtual bool RenameWithoutReplacing(const std::string& path, const std::string& new_name) = 0;
  // Renames a file within its folder in one step, replacing a file of the new name, so that a
  // reader finds the old file or the new one and never none (for a status file, not for data).
  // Throws an Error when that fails.
  virtual void RenameReplacing(const std::string& path, const std::string& new_name) = 0;
};

}  // namespace tollaven
