/*
 * Durable operations run as lambdas through Record, which alone calls `before` and appends to
 * `log`. Streams, prepared moves and folders obtained from the target are wrapped too, and the
 * wrappers keep a reference to the same RecordingFileSystem, so their entries land in one log in
 * call order and they must not be used after it is gone. Opening a folder or preparing a move
 * makes no entry.
 */
#include "platform/file_system-recording.h"

namespace tollaven {
namespace {

std::string AsFolder(std::string folder) {
  // "data" becomes "data/" and an empty folder "/", while "data/" and "data\" stay as they are.
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder;
}

class RecordingStream : public TextStreamWrapper {
 public:
  RecordingStream(RecordingFileSystem& fs, std::unique_ptr<TextStream> inner, std::string path)
      : TextStreamWrapper(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  void Close() override {
    // The qualified call matters: a plain Close() would come back to this override and recurse
    // without end.
    fs_.Record("flush " + path_, [&] { TextStreamWrapper::Close(); });
  }

 private:
  RecordingFileSystem& fs_;
  std::string path_;
};

class RecordingMove : public PreparedMoveWrapper {
 public:
  RecordingMove(RecordingFileSystem& fs, std::unique_ptr<PreparedMove> inner, std::string entry)
      : PreparedMoveWrapper(std::move(inner)), fs_(fs), entry_(std::move(entry)) {}
  void Complete() override {
    // The entry was built when the move was prepared; a move dropped before this call leaves none.
    fs_.Record(entry_, [&] { PreparedMoveWrapper::Complete(); });
  }

 private:
  RecordingFileSystem& fs_;
  std::string entry_;
};

class RecordingFolder : public FolderWrapper {
 public:
  RecordingFolder(RecordingFileSystem& fs, std::unique_ptr<Folder> inner)
      : FolderWrapper(std::move(inner)), fs_(fs) {}
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    std::unique_ptr<TextStream> stream;
    // Name and path() are joined with nothing between, so path() must end in a separator.
    fs_.Record("create " + path() + name, [&] { stream = FolderWrapper::CreateTextFile(name); });
    return std::make_unique<RecordingStream>(fs_, std::move(stream), path() + name);
  }
  void RemoveFile(const std::string& name) override {
    fs_.Record("remove " + path() + name, [&] { FolderWrapper::RemoveFile(name); });
  }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    fs_.Record("rename " + path() + name + " " + new_name,
               [&] { FolderWrapper::RenameFile(name, new_name); });
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    // Preparation runs here, outside Record, so a failure in it throws before `before` has seen
    // the move.
    return std::make_unique<RecordingMove>(fs_, FolderWrapper::PrepareMoveIn(path, name),
                                           "move " + path + " " + this->path() + name);
  }
  void Sync() override {
    fs_.Record("sync " + AsFolder(path()), [&] { FolderWrapper::Sync(); });
  }

 private:
  RecordingFileSystem& fs_;
};

}  // namespace

// An exception from either call passes through unlogged; one from `before` also keeps the
// operation from running.
void RecordingFileSystem::Record(const std::string& entry, const std::function<void()>& operation) {
  if (before) before(entry);
  operation();
  log.push_back(entry);
}

std::unique_ptr<Folder> RecordingFileSystem::OpenFolder(const std::string& base,
                                                        const std::string& path, bool create) {
  return std::make_unique<RecordingFolder>(*this, target().OpenFolder(base, path, create));
}

std::unique_ptr<TextStream> RecordingFileSystem::CreateTextFile(const std::string& path) {
  std::unique_ptr<TextStream> stream;
  // Record's operation returns nothing, so the lambda hands the stream out through the captured
  // variable.
  Record("create " + path, [&] { stream = target().CreateTextFile(path); });
  return std::make_unique<RecordingStream>(*this, std::move(stream), path);
}

void RecordingFileSystem::RemoveFile(const std::string& path) {
  Record("remove " + path, [&] { target().RemoveFile(path); });
}

void RecordingFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  // The entry has the whole old path but just the new name: "rename /d/a.tmp a.med".
  Record("rename " + path + " " + new_name, [&] { target().RenameFile(path, new_name); });
}

std::unique_ptr<PreparedMove> RecordingFileSystem::PrepareMove(const std::string& path,
                                                               const std::string& folder,
                                                               const std::string& name) {
  return std::make_unique<RecordingMove>(*this, target().PrepareMove(path, folder, name),
                                         "move " + path + " " + target().BuildPath(folder, name));
}

void RecordingFileSystem::ReplaceFileContents(const std::string& path, std::string_view content,
                                              bool readable_by_all) {
  // Content and mode are not in the entry, so two different replacements of a path log alike.
  Record("replace " + path, [&] { target().ReplaceFileContents(path, content, readable_by_all); });
}

void RecordingFileSystem::SyncFolder(const std::string& folder) {
  Record("sync " + AsFolder(folder), [&] { target().SyncFolder(folder); });
}

}  // namespace tollaven
