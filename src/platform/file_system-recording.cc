#include "platform/file_system-recording.h"

namespace tollaven {
namespace {

std::string AsFolder(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder;
}

class RecordingStream : public TextStream {
 public:
  RecordingStream(RecordingFileSystem& fs, std::unique_ptr<TextStream> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
  void WriteLine(const std::string& text) override { inner_->WriteLine(text); }
  bool Failed() const override { return inner_->Failed(); }
  std::string FailureDescription() const override { return inner_->FailureDescription(); }
  void Close() override {
    fs_.Record("flush " + path_, [&] { inner_->Close(); });
  }
  std::string Identity() const override { return inner_->Identity(); }

 private:
  RecordingFileSystem& fs_;
  std::unique_ptr<TextStream> inner_;
  std::string path_;
};

class RecordingMove : public PreparedMove {
 public:
  RecordingMove(RecordingFileSystem& fs, std::unique_ptr<PreparedMove> inner, std::string entry)
      : fs_(fs), inner_(std::move(inner)), entry_(std::move(entry)) {}
  void Complete() override {
    fs_.Record(entry_, [&] { inner_->Complete(); });
  }

 private:
  RecordingFileSystem& fs_;
  std::unique_ptr<PreparedMove> inner_;
  std::string entry_;
};

class RecordingFolder : public Folder {
 public:
  RecordingFolder(RecordingFileSystem& fs, std::unique_ptr<Folder> inner)
      : fs_(fs), inner_(std::move(inner)) {}
  const std::string& path() const override { return inner_->path(); }
  bool FileExists(const std::string& name) override { return inner_->FileExists(name); }
  std::vector<FileEntry> ListFiles() override { return inner_->ListFiles(); }
  std::string ReadAll(const std::string& name) override { return inner_->ReadAll(name); }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    std::unique_ptr<TextStream> stream;
    fs_.Record("create " + path() + name, [&] { stream = inner_->CreateTextFile(name); });
    return std::make_unique<RecordingStream>(fs_, std::move(stream), path() + name);
  }
  void RemoveFile(const std::string& name) override {
    fs_.Record("remove " + path() + name, [&] { inner_->RemoveFile(name); });
  }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    fs_.Record("rename " + path() + name + " " + new_name,
               [&] { inner_->RenameFile(name, new_name); });
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    return std::make_unique<RecordingMove>(fs_, inner_->PrepareMoveIn(path, name),
                                           "move " + path + " " + this->path() + name);
  }
  void Sync() override {
    fs_.Record("sync " + AsFolder(path()), [&] { inner_->Sync(); });
  }

 private:
  RecordingFileSystem& fs_;
  std::unique_ptr<Folder> inner_;
};

}  // namespace

void RecordingFileSystem::Record(const std::string& entry, const std::function<void()>& operation) {
  if (before) before(entry);
  operation();
  log.push_back(entry);
}

std::unique_ptr<Folder> RecordingFileSystem::OpenFolder(const std::string& base,
                                                        const std::string& path, bool create) {
  return std::make_unique<RecordingFolder>(*this, inner_.OpenFolder(base, path, create));
}

std::unique_ptr<TextStream> RecordingFileSystem::CreateTextFile(const std::string& path) {
  std::unique_ptr<TextStream> stream;
  Record("create " + path, [&] { stream = inner_.CreateTextFile(path); });
  return std::make_unique<RecordingStream>(*this, std::move(stream), path);
}

void RecordingFileSystem::RemoveFile(const std::string& path) {
  Record("remove " + path, [&] { inner_.RemoveFile(path); });
}

void RecordingFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  Record("rename " + path + " " + new_name, [&] { inner_.RenameFile(path, new_name); });
}

std::unique_ptr<PreparedMove> RecordingFileSystem::PrepareMove(const std::string& path,
                                                               const std::string& folder,
                                                               const std::string& name) {
  return std::make_unique<RecordingMove>(*this, inner_.PrepareMove(path, folder, name),
                                         "move " + path + " " + inner_.BuildPath(folder, name));
}

void RecordingFileSystem::ReplaceFileContents(const std::string& path, std::string_view content,
                                              bool readable_by_all) {
  Record("replace " + path, [&] { inner_.ReplaceFileContents(path, content, readable_by_all); });
}

void RecordingFileSystem::SyncFolder(const std::string& folder) {
  Record("sync " + AsFolder(folder), [&] { inner_.SyncFolder(folder); });
}

}  // namespace tollaven
