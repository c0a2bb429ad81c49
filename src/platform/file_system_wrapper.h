#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tollaven {

// A file system that passes every call on to another one, its target: a fault or an observer
// for the tests derives from it and overrides only the calls it changes (a kill before a
// rename, a log of the durable steps), the others reaching the target as they are. The
// folders, streams and moves the target makes are handed back unwrapped; a wrapper that also
// stands between the caller and those wraps them in the forwarding FolderWrapper,
// TextStreamWrapper and PreparedMoveWrapper below and overrides what it changes there. Every
// call fails as the target's fails. The target must outlive the wrapper.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() const { return target_; }

  std::string ExecutablePath() override { return target_.ExecutablePath(); }
  std::string ParentFolder(const std::string& path) override { return target_.ParentFolder(path); }
  std::string BuildPath(const std::string& folder, const std::string& name) override {
    return target_.BuildPath(folder, name);
  }
  std::string BaseName(const std::string& path) override { return target_.BaseName(path); }
  std::string ResolvedPath(const std::string& path) override { return target_.ResolvedPath(path); }
  bool FolderExists(const std::string& path) override { return target_.FolderExists(path); }
  void CreateFolder(const std::string& path) override { target_.CreateFolder(path); }
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  int64_t FileSize(const std::string& path) override { return target_.FileSize(path); }
  bool NameFits(const std::string& folder, const std::string& name) override {
    return target_.NameFits(folder, name);
  }
  FolderState InspectFolder(const std::string& path) override {
    return target_.InspectFolder(path);
  }
  std::string Identity(const std::string& path) override { return target_.Identity(path); }
  std::string EntryIdentity(const std::string& path) override {
    return target_.EntryIdentity(path);
  }
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override {
    return target_.OpenFolder(base, path, create);
  }
  std::vector<FileEntry> ListFiles(const std::string& folder) override {
    return target_.ListFiles(folder);
  }
  std::string ReadAll(const std::string& path) override { return target_.ReadAll(path); }
  std::optional<std::string> ReadSettingsFile(const std::string& path) override {
    return target_.ReadSettingsFile(path);
  }
  std::string ReadPlacedFile(const std::string& path, int64_t max_size) override {
    return target_.ReadPlacedFile(path, max_size);
  }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override {
    return target_.CreateTextFile(path);
  }
  void RemoveFile(const std::string& path) override { target_.RemoveFile(path); }
  void RenameFile(const std::string& path, const std::string& new_name) override {
    target_.RenameFile(path, new_name);
  }
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path, const std::string& folder,
                                            const std::string& name) override {
    return target_.PrepareMove(path, folder, name);
  }
  void SyncFolder(const std::string& folder) override { target_.SyncFolder(folder); }
  void ReplaceFileContents(const std::string& path, std::string_view content,
                           bool readable_by_all) override {
    target_.ReplaceFileContents(path, content, readable_by_all);
  }

 private:
  FileSystem& target_;
};

// A folder that passes every call on to the folder it owns, for a FileSystemWrapper that stands
// between the caller and the folders too.
class FolderWrapper : public Folder {
 public:
  explicit FolderWrapper(std::unique_ptr<Folder> target) : target_(std::move(target)) {}

  Folder& target() const { return *target_; }

  const std::string& path() const override { return target_->path(); }
  bool FileExists(const std::string& name) override { return target_->FileExists(name); }
  std::vector<FileEntry> ListFiles() override { return target_->ListFiles(); }
  std::string ReadAll(const std::string& name) override { return target_->ReadAll(name); }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    return target_->CreateTextFile(name);
  }
  void RemoveFile(const std::string& name) override { target_->RemoveFile(name); }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    target_->RenameFile(name, new_name);
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    return target_->PrepareMoveIn(path, name);
  }
  void Sync() override { target_->Sync(); }

 private:
  std::unique_ptr<Folder> target_;
};

// A text stream that passes every call on to the stream it owns.
class TextStreamWrapper : public TextStream {
 public:
  explicit TextStreamWrapper(std::unique_ptr<TextStream> target) : target_(std::move(target)) {}

  TextStream& target() const { return *target_; }

  void WriteLine(const std::string& text) override { target_->WriteLine(text); }
  bool Failed() const override { return target_->Failed(); }
  std::string FailureDescription() const override { return target_->FailureDescription(); }
  void Close() override { target_->Close(); }
  std::string Identity() const override { return target_->Identity(); }

 private:
  std::unique_ptr<TextStream> target_;
};

// A prepared move that passes Complete on to the move it owns; dropped, it drops that one.
class PreparedMoveWrapper : public PreparedMove {
 public:
  explicit PreparedMoveWrapper(std::unique_ptr<PreparedMove> target) : target_(std::move(target)) {}

  PreparedMove& target() const { return *target_; }

  void Complete() override { target_->Complete(); }

 private:
  std::unique_ptr<PreparedMove> target_;
};

}  // namespace tollaven
