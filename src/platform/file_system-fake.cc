/*
 * Keeps a file system in memory as maps and sets keyed by path text, and fails chosen operations
 * for paths listed in further sets. File contents live in `files`; `kinds`, `identities` and
 * `modified` annotate those paths, and a path without an entry there counts as a plain file, with
 * an identity made from its path and time 0. OpenFolder checks the way to a folder and returns an
 * object that prefixes names with the folder's path and forwards to the same FakeFileSystem.
 * Streams, folders and prepared moves hold a reference to that FakeFileSystem, so it must outlive
 * them.
 */
#include "platform/file_system-fake.h"

#include <cstdint>

#include "base/error.h"

namespace tollaven {
namespace {

// Folder keys carry no trailing slash, so "/a/b/" and "/a/b" meet in one entry. Stopping at one
// character keeps the root as "/".
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Writes go straight into `files`, so a line can be read back before Close. The entry is looked up
// by path on each write, so after a swap or rename a write lands in whatever that path then names.
// The limit is copied at creation; changing `write_limit` later leaves open streams as they were.
class FakeTextStream : public TextStream {
 public:
  FakeTextStream(FakeFileSystem& fs, std::string path, long long limit, std::string identity)
      : fs_(fs),
        files_(fs.files),
        path_(std::move(path)),
        limit_(limit),
        identity_(std::move(identity)) {}

  // The limit covers the whole content, line ends included, and a line that would pass it is
  // dropped whole. With a limit of 10, "abcd" takes 6 bytes and is kept; a second one would make
  // 12, so it throws and the content stays at 6. Just that first failure throws: later writes
  // return silently, and callers learn of it from Failed.
  void WriteLine(const std::string& text) override {
    if (failed_ || closed_) return;
    std::string& content = files_[path_];
    const std::string line = text + "\r\n";
    if (limit_ >= 0 && static_cast<long long>(content.size() + line.size()) > limit_) {
      failed_ = true;
      failure_ = "No space left on device";
      throw Error("could not write " + path_ + ": " + failure_);
    }
    content += line;
  }
  bool Failed() const override { return failed_; }
  std::string FailureDescription() const override { return failure_; }
  // The flag makes a second Close do nothing, so one stream swaps its path at most once. The path
  // stays in `swapped_on_close`, so a later stream on it is swapped as well.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (fs_.swapped_on_close.count(path_) > 0) fs_.SwapForALink(path_);
  }
  // Fixed at creation. After a swap this still gives, say, "file#1" while EntryIdentity of the
  // path gives "link:" and the path, which is how a caller can notice the change.
  std::string Identity() const override { return identity_; }

 private:
  FakeFileSystem& fs_;
  std::map<std::string, std::string>& files_;
  std::string path_;
  long long limit_;
  std::string identity_;
  bool failed_ = false;
  bool closed_ = false;
  std::string failure_;
};

// A folder of the fake reached by its path, as the fake has no descriptors; what it opened is
// checked once, when it is opened.
class FakeFolder : public Folder {
 public:
  // The path must not be empty, as back() reads its last character. The added slash lets the
  // methods below append a bare name.
  FakeFolder(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    if (path_.back() != '/') path_ += '/';
  }
  const std::string& path() const override { return path_; }
  bool FileExists(const std::string& name) override { return fs_.FileExists(path_ + name); }
  std::vector<FileEntry> ListFiles() override { return fs_.ListFiles(path_); }
  // The largest possible limit leaves ReadPlacedFile's check of the entry's kind as the one that
  // can refuse the file.
  std::string ReadAll(const std::string& name) override {
    return fs_.ReadPlacedFile(path_ + name, INT64_MAX);
  }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    return fs_.CreateTextFile(path_ + name);
  }
  void RemoveFile(const std::string& name) override { fs_.RemoveFile(path_ + name); }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    fs_.RenameFile(path_ + name, new_name);
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                              const std::string& name) override {
    return fs_.PrepareMove(path, path_, name);
  }
  // The path goes out with its trailing slash, and SyncFolder compares and records the text as
  // given: "/d" synced through here appears in `synced_folders` as "/d/".
  void Sync() override { fs_.SyncFolder(path_); }

 private:
  FakeFileSystem& fs_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Folder> FakeFileSystem::OpenFolder(const std::string& base, const std::string& path,
                                                   bool create) {
  const std::string root = Trimmed(base);
  const std::string target = Trimmed(path);
  if (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
      target[root.size()] == '/') {
    // Every step below the base is checked: an alias is a link in place of a folder.
    for (size_t at = target.find('/', root.size() + 1);; at = target.find('/', at + 1)) {
      // For base "/data" and path "/data/a/b" the steps are "/data/a" and then the whole target,
      // which is checked when no further slash is found. The base itself is not checked, nor is a
      // path outside it, such as "/data2".
      const std::string step = at == std::string::npos ? target : target.substr(0, at);
      if (aliases.count(step) > 0 || kinds.count(step) > 0) {
        throw Error(step +
                    " is a symbolic link in place of a folder; no folder below the data "
                    "folder is reached through a link");
      }
      if (at == std::string::npos) break;
    }
  }
  if (!FolderExists(target)) {
    if (!create) throw Error("could not open folder " + path + ": No such file or directory");
    // Reached after the link check, so nothing is created behind a link. CreateFolder makes one
    // level, so the parent must exist already.
    CreateFolder(path);
  }
  return std::make_unique<FakeFolder>(*this, path);
}

// CreateFolder needs an existing parent, and AddFolder stops at the root without adding it, so the
// root has to be there from the start.
FakeFileSystem::FakeFileSystem() { folders.insert("/"); }

// "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".". The root is its own parent, so a
// loop that climbs must stop there itself.
std::string FakeFileSystem::ParentFolder(const std::string& path) {
  const std::string p = Trimmed(path);
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string FakeFileSystem::BuildPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Removes the last extension only: "/in/a.tar.gz" gives "a.tar". A dot in first place is part of
// the name, so ".env" stays whole.
std::string FakeFileSystem::BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool FakeFileSystem::FolderExists(const std::string& path) {
  return folders.count(Trimmed(path)) > 0;
}

void FakeFileSystem::CreateFolder(const std::string& path) {
  const std::string p = Trimmed(path);
  if (uncreatable.count(p) > 0 || !FolderExists(ParentFolder(p))) {
    throw Error("could not create folder " + path + ": No such file or directory");
  }
  if (FolderExists(p) || files.count(p) > 0) {
    throw Error("could not create folder " + path + ": File exists");
  }
  folders.insert(p);
}

bool FakeFileSystem::FileExists(const std::string& path) { return files.count(path) > 0; }

int64_t FakeFileSystem::FileSize(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) throw Error("could not read the size of " + path);
  return static_cast<int64_t>(it->second.size());
}

// Counts bytes, not characters: 128 letters of two bytes each make 256 and do not fit.
bool FakeFileSystem::NameFits(const std::string&, const std::string& name) {
  return name.size() <= 255;
}

// Follows one alias, so a folder and an alias to it give the same identity; an alias of an alias
// is not followed further.
std::string FakeFileSystem::Identity(const std::string& path) {
  const std::string p = Trimmed(path);
  const auto alias = aliases.find(p);
  const std::string target = alias == aliases.end() ? p : Trimmed(alias->second);
  if (!FolderExists(target) && files.count(target) == 0) {
    throw Error("could not read " + path + ": No such file or directory");
  }
  return target;
}

// Looks at the entry itself and follows nothing. The link test comes before the recorded
// identities, so a path marked as a link never reports the identity of a created file.
std::string FakeFileSystem::EntryIdentity(const std::string& path) {
  if (files.count(path) == 0) throw Error("could not read " + path + ": No such file or directory");
  const auto kind = kinds.find(path);
  if (kind != kinds.end() && kind->second == EntryKind::kLink) return "link:" + path;
  const auto identity = identities.find(path);
  return identity == identities.end() ? "entry:" + path : identity->second;
}

std::string FakeFileSystem::ResolvedPath(const std::string& path) {
  const auto alias = aliases.find(path);
  return alias == aliases.end() ? path : alias->second;
}

// Lists direct children in path order: for "/d", "/d/a" is included and "/d/sub/b" is not.
// Subfolders are not listed, and an entry with a recorded kind reports size 0 whatever its
// content.
std::vector<FileEntry> FakeFileSystem::ListFiles(const std::string& folder) {
  if (!FolderExists(folder)) throw Error("could not list folder " + folder);
  std::vector<FileEntry> result;
  const std::string f = Trimmed(folder);
  for (const auto& [path, content] : files) {
    if (ParentFolder(path) != f) continue;
    const auto kind = kinds.find(path);
    const auto time = modified.find(path);
    const int64_t modified_ms = time == modified.end() ? 0 : time->second;
    if (kind == kinds.end()) {
      result.push_back({path.substr(path.find_last_of('/') + 1), path,
                        static_cast<int64_t>(content.size()), EntryKind::kFile, modified_ms});
    } else {
      result.push_back(
          {path.substr(path.find_last_of('/') + 1), path, 0, kind->second, modified_ms});
    }
  }
  return result;
}

std::string FakeFileSystem::ReadAll(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end() || unreadable.count(path) > 0) throw Error("could not open " + path);
  if (in_use.count(path) > 0) throw Error("file is in use by another process: " + path);
  return it->second;
}

// An empty result means that there is no such file. The unreadable check comes first, so a path
// listed there throws even when no file exists.
std::optional<std::string> FakeFileSystem::ReadSettingsFile(const std::string& path) {
  if (unreadable.count(path) > 0) throw Error("could not open " + path + ": Permission denied");
  if (FolderExists(path)) throw Error("could not read " + path + ": not a regular file");
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// The kind is tested before the size, so a link is refused as a link however long its content. A
// file of exactly `max_size` bytes is read; a missing one falls through to ReadAll, which throws.
std::string FakeFileSystem::ReadPlacedFile(const std::string& path, int64_t max_size) {
  const auto kind = kinds.find(path);
  if (kind != kinds.end() && kind->second != EntryKind::kFile) {
    throw RefusedFileError(
        path + (kind->second == EntryKind::kLink ? " is a symbolic link" : " is a FIFO") +
        "; it is not read");
  }
  const auto it = files.find(path);
  if (it != files.end() && static_cast<int64_t>(it->second.size()) > max_size) {
    throw RefusedFileError(path + " is " + std::to_string(it->second.size()) +
                           " bytes long, more than the " + std::to_string(max_size) +
                           " bytes a pass reads from one file; it is not read");
  }
  return ReadAll(path);
}

std::unique_ptr<TextStream> FakeFileSystem::CreateTextFile(const std::string& path) {
  if (!FolderExists(ParentFolder(path)) || FolderExists(path)) {
    throw Error("could not create " + path);
  }
  // Creating over an existing entry empties it, makes it a plain file and gives it a new number,
  // so two creations of one path have different identities.
  kinds.erase(path);
  files[path].clear();
  const std::string identity = "file#" + std::to_string(++files_created_);
  identities[path] = identity;
  return std::make_unique<FakeTextStream>(*this, path, write_limit, identity);
}

void FakeFileSystem::RemoveFile(const std::string& path) {
  // The order matters: for an unremovable path the erase is never evaluated, so the refused file
  // stays.
  if (unremovable.count(path) > 0 || files.erase(path) == 0) {
    throw Error("could not delete " + path);
  }
  kinds.erase(path);
  identities.erase(path);
}

// Content and identity move to the path with ".moved" added, and the old path becomes a link with
// other content. A reader that trusts the path alone now gets "outside".
void FakeFileSystem::SwapForALink(const std::string& path) {
  files[path + ".moved"] = files[path];
  const auto identity = identities.find(path);
  if (identity != identities.end()) {
    identities[path + ".moved"] = identity->second;
    identities.erase(identity);
  }
  files[path] = "outside";
  kinds[path] = EntryKind::kLink;
}

void FakeFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  // Erasing the path makes the swap happen once. It runs before the lookup below, so what is then
  // renamed is the link, not the file that was there.
  if (swapped_before_rename.erase(path) > 0) SwapForALink(path);
  const std::string target = BuildPath(ParentFolder(path), new_name);
  const auto it = files.find(path);
  // An existing target is refused rather than overwritten, which includes renaming a file to its
  // own name.
  if (it == files.end() || files.count(target) > 0 || unrenamable.count(path) > 0) {
    throw Error("could not rename " + path + " to " + new_name + ": Permission denied");
  }
  std::string content = std::move(it->second);
  files.erase(it);
  files[target] = std::move(content);
  identities.erase(target);
  const auto identity = identities.find(path);
  if (identity != identities.end()) {
    identities[target] = identity->second;
    identities.erase(identity);
  }
  const auto kind = kinds.find(path);
  if (kind != kinds.end()) {
    kinds[target] = kind->second;
    kinds.erase(path);
  }
  renames.push_back(path + " -> " + target);
}

// An unmovable path fails here, at preparation. Otherwise nothing changes until Complete, which
// tests the state at that moment and not the one at preparation.
std::unique_ptr<PreparedMove> FakeFileSystem::PrepareMove(const std::string& path,
                                                          const std::string& folder,
                                                          const std::string& name) {
  if (unmovable.count(path) != 0) {
    throw Error("could not write " + BuildPath(folder, name) + ".partial: No space left on device");
  }
  class Move : public PreparedMove {
   public:
    Move(FakeFileSystem& fs, std::string path, std::string target)
        : fs_(fs), path_(std::move(path)), target_(std::move(target)) {}
    void Complete() override {
      const auto it = fs_.files.find(path_);
      // Everything is tested before the first change, so a failed Complete leaves the source in
      // place.
      if (it == fs_.files.end() || !fs_.FolderExists(fs_.ParentFolder(target_)) ||
          fs_.unremovable.count(path_) > 0 || fs_.files.count(target_) > 0) {
        throw Error("could not move " + path_ + ": Permission denied");
      }
      std::string content = std::move(it->second);
      fs_.files.erase(it);
      fs_.files[target_] = std::move(content);
      fs_.modified.erase(path_);
      fs_.modified[target_] = fs_.now_unix_ms;
    }

   private:
    FakeFileSystem& fs_;
    std::string path_;
    std::string target_;
  };
  return std::make_unique<Move>(*this, path, BuildPath(folder, name));
}

void FakeFileSystem::ReplaceFileContents(const std::string& path, std::string_view content, bool) {
  if (!FolderExists(ParentFolder(path)) || unreplaceable.count(path) > 0) {
    throw Error("could not create " + path + ".tmp");
  }
  // The partial file goes first, whatever it is; a folder of the file's name takes no rename.
  files.erase(path + ".tmp");
  kinds.erase(path + ".tmp");
  // Thrown after the partial file's entry is gone, so that removal stands even when the
  // replacement fails.
  if (FolderExists(path)) throw Error("could not rename " + path + ".tmp to " + path);
  kinds.erase(path);
  files[path] = std::string(content);
}

void FakeFileSystem::SyncFolder(const std::string& folder) {
  if (!FolderExists(folder)) throw Error("could not open folder " + folder);
  if (unsyncable.count(folder) > 0) throw Error("could not sync folder " + folder + ": I/O error");
  synced_folders.push_back(folder);
}

// Unlike CreateFolder, adds the missing parents too and ignores `uncreatable`: "/a/b/c" adds
// "/a/b/c", "/a/b" and "/a". ParentFolder ends at "/" or ".", which ends the loop.
void FakeFileSystem::AddFolder(const std::string& path) {
  std::string p = Trimmed(path);
  while (p != "/" && p != "." && !p.empty()) {
    folders.insert(p);
    p = ParentFolder(p);
  }
}

void FakeFileSystem::AddFile(const std::string& path, const std::string& content) {
  AddFolder(ParentFolder(path));
  files[path] = content;
  // Drops the identity of a file created here before, so EntryIdentity falls back to one made from
  // the path.
  identities.erase(path);
}

}  // namespace tollaven
