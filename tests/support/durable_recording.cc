/*
 * Wraps a file system, append files and SQLite's default VFS so that what they change is also
 * reported to a DurableLog. Each wrapper calls the wrapped object first and logs afterwards, so an
 * operation that throws or returns an error is in general not logged; a partly done append is the
 * exception. File objects carry the node number they got when opened, and -1, for no log or a path
 * outside it, makes the log drop their steps. The rename fallback and the VFS are reached through
 * plain function pointers, so their logs sit in file-wide variables that the test sets and clears.
 */
#include "support/durable_recording.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/rename-posix.h"

namespace tollaven::testing_support {
namespace {

// DurableLog strips trailing slashes again, so either form of a folder reaches the same node.
std::string AsFolder(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Logs the lines of a newly created text file. The log pointer is borrowed and fixed at creation:
// changing the file system's log later does not affect a stream already open.
class Stream : public TextStream {
 public:
  Stream(DurableLog* log, int node, std::unique_ptr<TextStream> inner)
      : log_(log), node_(node), inner_(std::move(inner)) {}
  void WriteLine(const std::string& text) override {
    inner_->WriteLine(text);
    if (log_ == nullptr) return;
    // The logged bytes include the CR LF, as the offset does: after "abc" at offset 0 the next
    // line is logged at offset 5.
    log_->Wrote(node_, size_, text + "\r\n");
    size_ += static_cast<int64_t>(text.size()) + 2;
  }
  bool Failed() const override { return inner_->Failed(); }
  std::string FailureDescription() const override { return inner_->FailureDescription(); }
  void Close() override {
    inner_->Close();
    // A Close that returns is logged as a sync of the file; if it throws, the bytes stay unsynced
    // in the log.
    if (log_ != nullptr) log_->SyncedFile(node_);
  }
  std::string Identity() const override { return inner_->Identity(); }

 private:
  DurableLog* log_;
  int node_;
  std::unique_ptr<TextStream> inner_;
  int64_t size_ = 0;
};

// Logs the rename when the move completes, not when it is prepared, so a move that is dropped
// leaves no step. It refers to the file system that made it, which must outlive it.
class Move : public PreparedMove {
 public:
  Move(DurableRecordingFileSystem& fs, std::unique_ptr<PreparedMove> inner, std::string from,
       std::string to)
      : fs_(fs), inner_(std::move(inner)), from_(std::move(from)), to_(std::move(to)) {}
  void Complete() override {
    inner_->Complete();
    fs_.Renamed(from_, to_);
  }

 private:
  DurableRecordingFileSystem& fs_;
  std::unique_ptr<PreparedMove> inner_;
  std::string from_;
  std::string to_;
};

// A folder whose changes are logged under full paths, while reads and listings pass straight
// through. Those paths are path() + name with nothing between, so path() has to end in a slash.
// The file system it refers to must outlive it.
class RecordedFolder : public Folder {
 public:
  RecordedFolder(DurableRecordingFileSystem& fs, std::unique_ptr<Folder> inner)
      : fs_(fs), inner_(std::move(inner)) {}
  const std::string& path() const override { return inner_->path(); }
  bool FileExists(const std::string& name) override { return inner_->FileExists(name); }
  std::vector<FileEntry> ListFiles() override { return inner_->ListFiles(); }
  std::string ReadAll(const std::string& name) override { return inner_->ReadAll(name); }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
    return fs_.Created(path() + name, inner_->CreateTextFile(name));
  }
  void RemoveFile(const std::string& name) override {
    inner_->RemoveFile(name);
    fs_.Removed(path() + name);
  }
  void RenameFile(const std::string& name, const std::string& new_name) override {
    inner_->RenameFile(name, new_name);
    fs_.Renamed(path() + name, path() + new_name);
  }
  std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& from,
                                              const std::string& name) override {
    return std::make_unique<Move>(fs_, inner_->PrepareMoveIn(from, name), from, path() + name);
  }
  void Sync() override {
    inner_->Sync();
    fs_.Synced(path());
  }

 private:
  DurableRecordingFileSystem& fs_;
  std::unique_ptr<Folder> inner_;
};

}  // namespace

// The caller has already made the file, so reaching this point means that creation succeeded. The
// stream is wrapped even without a log, with node -1.
std::unique_ptr<TextStream> DurableRecordingFileSystem::Created(const std::string& path,
                                                                std::unique_ptr<TextStream> inner) {
  int node = -1;
  if (log != nullptr) {
    // Whatever had the name went by its name before the file was made.
    log->Unlinked(path);
    node = log->Created(path, false);
  }
  return std::make_unique<Stream>(log, node, std::move(inner));
}

void DurableRecordingFileSystem::Removed(const std::string& path) {
  if (log != nullptr) log->Unlinked(path);
}

void DurableRecordingFileSystem::Renamed(const std::string& from, const std::string& to) {
  if (log == nullptr) return;
  // With renames_by_link set, the move reaches the log through LogFallbackStep as a link, a sync
  // and an unlink. Logging a rename as well would make DurableLog throw, since the old name is
  // gone by then.
  if (!renames_by_link) log->Renamed(from, to);
}

void DurableRecordingFileSystem::Synced(const std::string& folder) {
  if (log != nullptr) log->SyncedFolder(AsFolder(folder));
}

void DurableRecordingFileSystem::CreateFolder(const std::string& path) {
  inner_.CreateFolder(path);
  if (log != nullptr) log->Created(path, true);
}

std::unique_ptr<Folder> DurableRecordingFileSystem::OpenFolder(const std::string& base,
                                                               const std::string& path,
                                                               bool create) {
  // Asked before the folder is opened, because afterwards it exists either way and a new folder
  // could not be told from an old one. The log must already know the parent of a new folder, or
  // Created throws.
  const bool made = create && !inner_.FolderExists(path);
  auto folder = std::make_unique<RecordedFolder>(*this, inner_.OpenFolder(base, path, create));
  if (made && log != nullptr) log->Created(path, true);
  return folder;
}

std::unique_ptr<TextStream> DurableRecordingFileSystem::CreateTextFile(const std::string& path) {
  return Created(path, inner_.CreateTextFile(path));
}

void DurableRecordingFileSystem::RemoveFile(const std::string& path) {
  inner_.RemoveFile(path);
  Removed(path);
}

void DurableRecordingFileSystem::RenameFile(const std::string& path, const std::string& new_name) {
  inner_.RenameFile(path, new_name);
  // new_name is a bare name, so the target path is built in the folder the file is already in.
  Renamed(path, inner_.BuildPath(inner_.ParentFolder(path), new_name));
}

std::unique_ptr<PreparedMove> DurableRecordingFileSystem::PrepareMove(const std::string& path,
                                                                      const std::string& folder,
                                                                      const std::string& name) {
  return std::make_unique<Move>(*this, inner_.PrepareMove(path, folder, name), path,
                                inner_.BuildPath(folder, name));
}

void DurableRecordingFileSystem::SyncFolder(const std::string& folder) {
  inner_.SyncFolder(folder);
  Synced(folder);
}

void DurableRecordingFileSystem::ReplaceFileContents(const std::string& path,
                                                     std::string_view content,
                                                     bool readable_by_all) {
  inner_.ReplaceFileContents(path, content, readable_by_all);
  if (log == nullptr) return;
  // The wrapped call does its work in one go, so its steps are spelled out here: clear a leftover
  // ".tmp", create it, write, sync, rename over the target. This sequence has to be kept in step
  // with the implementation behind inner_. No sync of the folder is logged, and empty content
  // gives no write step.
  const std::string partial = path + ".tmp";
  log->Unlinked(partial);
  const int node = log->Created(partial, false);
  log->Wrote(node, 0, content);
  log->SyncedFile(node);
  log->Renamed(partial, path);
}

namespace {

// Logs appends to a file whose node the caller has looked up; the log is borrowed and must outlive
// the file.
class RecordedAppendFile : public AppendFile {
 public:
  RecordedAppendFile(DurableLog* log, int node, std::unique_ptr<AppendFile> inner)
      : log_(log), node_(node), inner_(std::move(inner)) {}
  void Append(std::string_view data) override {
    // Taken before the append, since afterwards the size already includes the new bytes.
    const int64_t at = inner_->Size();
    try {
      inner_->Append(data);
    } catch (...) {
      // A failed append may have written part of its data, and that part can survive a power cut.
      // The growth tells how much: from size 100 to 103 with 8 bytes given, the first 3 are logged
      // at offset 100. If nothing was written, the log drops the empty step.
      if (log_ != nullptr)
        log_->Wrote(node_, at, data.substr(0, static_cast<size_t>(inner_->Size() - at)));
      throw;
    }
    if (log_ != nullptr) log_->Wrote(node_, at, data);
  }
  void Sync() override {
    inner_->Sync();
    if (log_ != nullptr) log_->SyncedFile(node_);
  }
  int64_t Size() const override { return inner_->Size(); }
  bool IsNamed() const override { return inner_->IsNamed(); }

 private:
  DurableLog* log_;
  int node_;
  std::unique_ptr<AppendFile> inner_;
};

}  // namespace

std::unique_ptr<AppendFile> DurableRecordingAppendFiles::CreateNew(const std::string& path) {
  std::unique_ptr<AppendFile> file = inner_.CreateNew(path);
  // No file was made, so nothing is logged and the null goes on to the caller.
  if (file == nullptr) return nullptr;
  const int node = log != nullptr ? log->Created(path, false) : -1;
  return std::make_unique<RecordedAppendFile>(log, node, std::move(file));
}

std::unique_ptr<AppendFile> DurableRecordingAppendFiles::OpenExisting(const std::string& path) {
  std::unique_ptr<AppendFile> file = inner_.OpenExisting(path);
  // An existing file keeps its node, so appends after a reopening go to the same file in the log.
  // A file the log does not know gets -1.
  const int node = log != nullptr ? log->NodeAt(path) : -1;
  return std::make_unique<RecordedAppendFile>(log, node, std::move(file));
}

bool DurableRecordingAppendFiles::RenameWithoutReplacing(const std::string& path,
                                                         const std::string& new_name) {
  // A refused rename changed nothing and gives no step.
  if (!inner_.RenameWithoutReplacing(path, new_name)) return false;
  if (log != nullptr) log->Renamed(path, FolderOf(path) + "/" + new_name);
  return true;
}

void DurableRecordingAppendFiles::RenameReplacing(const std::string& path,
                                                  const std::string& new_name) {
  inner_.RenameReplacing(path, new_name);
  if (log != nullptr) log->Renamed(path, FolderOf(path) + "/" + new_name);
}

// The fallback of the renames that never replace.
namespace {

// The step observer is a plain function without a context argument, so its log is kept here.
DurableLog* g_fallback_log = nullptr;

// The path of `name` relative to the folder descriptor `dir` (or AT_FDCWD).
std::string PathAt(int dir, const char* name) {
  // A name that is absolute, or relative to the working directory, is returned as it stands.
  if (name[0] == '/' || dir == AT_FDCWD) return name;
  // The link in /proc/self/fd gives the folder behind the descriptor: with 5 open on "/t/data",
  // the name "a" becomes "/t/data/a".
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(dir)).string() + "/" +
         name;
}

// A sync concerns the folder of the target name, where the link was made. A step that is neither
// "link" nor "sync" is taken as the removal of the old name.
void LogFallbackStep(const char* step, int from_dir, const char* from, int to_dir, const char* to) {
  if (g_fallback_log == nullptr) return;
  const std::string step_name = step;
  if (step_name == "link") {
    g_fallback_log->Linked(PathAt(from_dir, from), PathAt(to_dir, to));
  } else if (step_name == "sync") {
    g_fallback_log->SyncedFolder(FolderOf(PathAt(to_dir, to)));
  } else {
    g_fallback_log->Unlinked(PathAt(from_dir, from));
  }
}

}  // namespace

// Null stops the recording and removes the observer. The log is borrowed, so that must happen
// before it is destroyed.
void RecordRenameFallback(DurableLog* log) {
  g_fallback_log = log;
  SetRenameStepObserverForTesting(log != nullptr ? &LogFallbackStep : nullptr);
}

// The recording VFS.
namespace {

// Set by the test through the pointer that InstallRecordingVfs returns; while it is null, the VFS
// just passes calls on.
DurableLog* g_log = nullptr;
sqlite3_vfs* g_inner = nullptr;
sqlite3_vfs g_vfs;
// The function that OpenDirectory replaced in the inner VFS's table of system calls, and still
// calls.
sqlite3_syscall_ptr g_open_directory = nullptr;
// The folders the VFS below opened to sync during the call that is passing through it.
std::vector<std::string> g_folders_synced;

// SQLite allocates this and hands it back as a sqlite3_file*, so base must stay the first member.
// The inner VFS's own file object lies directly behind it in the same block. No constructor runs;
// Open fills in the fields.
struct RecordedFile {
  sqlite3_file base;
  sqlite3_file* inner;
  int node;
};

sqlite3_file* Inner(sqlite3_file* file) { return reinterpret_cast<RecordedFile*>(file)->inner; }
int NodeOf(sqlite3_file* file) { return reinterpret_cast<RecordedFile*>(file)->node; }

// Logs the folder syncs the VFS below made in the call just ended, after the call's own step.
void LogFolderSyncs() {
  if (g_log != nullptr) {
    for (const std::string& folder : g_folders_synced) g_log->SyncedFolder(folder);
  }
  // Cleared even without a log, so that no folder is carried over into a later call.
  g_folders_synced.clear();
}

// The VFS below opens a file's folder by the file's path only to sync it.
int OpenDirectory(const char* path, int* fd) {
  // The table holds functions under a generic pointer type, so this one is cast back to its real
  // signature before the call.
  const int rc = reinterpret_cast<int (*)(const char*, int*)>(g_open_directory)(path, fd);
  if (rc == SQLITE_OK) g_folders_synced.push_back(FolderOf(path));
  return rc;
}

int Close(sqlite3_file* file) {
  // Closing makes nothing durable, so no step is logged. SQLite owns the memory of both file
  // objects.
  const int rc = Inner(file)->pMethods->xClose(Inner(file));
  return rc;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return Inner(file)->pMethods->xRead(Inner(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const int rc = Inner(file)->pMethods->xWrite(Inner(file), buffer, amount, offset);
  // SQLite gives each write its own offset, so unlike the text stream no running size is needed.
  if (rc == SQLITE_OK && g_log != nullptr) {
    g_log->Wrote(NodeOf(file), offset,
                 std::string_view(static_cast<const char*>(buffer), static_cast<size_t>(amount)));
  }
  return rc;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  const int rc = Inner(file)->pMethods->xTruncate(Inner(file), size);
  if (rc == SQLITE_OK && g_log != nullptr) g_log->Truncated(NodeOf(file), size);
  return rc;
}
int Sync(sqlite3_file* file, int flags) {
  // Starts the list afresh, so that it holds just the folders opened during this sync. The inner
  // xSync may sync the containing folder too; the file's own sync is logged first, then the
  // folder's.
  g_folders_synced.clear();
  const int rc = Inner(file)->pMethods->xSync(Inner(file), flags);
  if (rc == SQLITE_OK && g_log != nullptr) g_log->SyncedFile(NodeOf(file));
  LogFolderSyncs();
  return rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Inner(file)->pMethods->xFileSize(Inner(file), size);
}
int Lock(sqlite3_file* file, int level) { return Inner(file)->pMethods->xLock(Inner(file), level); }
int Unlock(sqlite3_file* file, int level) {
  return Inner(file)->pMethods->xUnlock(Inner(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Inner(file)->pMethods->xCheckReservedLock(Inner(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Inner(file)->pMethods->xFileControl(Inner(file), op, arg);
}
// The inner file's answers are passed on unchanged, because SQLite chooses how it journals and
// syncs by them. Other answers would make it take other steps than without the recording.
int SectorSize(sqlite3_file* file) { return Inner(file)->pMethods->xSectorSize(Inner(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Inner(file)->pMethods->xDeviceCharacteristics(Inner(file));
}
// The shared-memory calls serve the index of a write-ahead log, which SQLite can rebuild from that
// log after a crash, so they are not logged as durable changes.
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Inner(file)->pMethods->xShmMap(Inner(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Inner(file)->pMethods->xShmLock(Inner(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Inner(file)->pMethods->xShmBarrier(Inner(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Inner(file)->pMethods->xShmUnmap(Inner(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Inner(file)->pMethods->xFetch(Inner(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Inner(file)->pMethods->xUnfetch(Inner(file), offset, page);
}

// Filled by position, so the order must match sqlite3_io_methods. Version 3 tells SQLite that the
// shared-memory and the fetch methods are present.
sqlite3_io_methods g_methods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// Opens the inner file in the space behind the RecordedFile, then links it to a node in the log.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* recorded = reinterpret_cast<RecordedFile*>(file);
  recorded->inner = reinterpret_cast<sqlite3_file*>(recorded + 1);
  recorded->node = -1;
  // Checked before xOpen, which may create the file. The name is null for a temporary file, which
  // keeps node -1 and stays out of the log.
  const bool existed = name != nullptr && ::access(name, F_OK) == 0;
  const int rc = g_inner->xOpen(g_inner, name, recorded->inner, flags, out_flags);
  if (rc != SQLITE_OK || recorded->inner->pMethods == nullptr) {
    // Null methods tell SQLite that there is no open file, so it will not call Close on it.
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &g_methods;
  if (g_log != nullptr && name != nullptr) {
    // A database or journal that was there keeps its node, while a new one is logged as created. A
    // journal deleted and made again is therefore another node each time.
    recorded->node = existed ? g_log->NodeAt(name) : g_log->Created(name, false);
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_folder) {
  // With sync_folder set, the inner VFS syncs the folder within this same call. The removal is
  // logged before that sync, as the sync is what makes it durable.
  g_folders_synced.clear();
  const int rc = g_inner->xDelete(g_inner, name, sync_folder);
  if (rc == SQLITE_OK && g_log != nullptr) g_log->Unlinked(name);
  LogFolderSyncs();
  return rc;
}
// This and the remaining calls change nothing the log follows. They pass g_inner, not the VFS they
// were given, because the inner functions expect their own object.
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_inner->xAccess(g_inner, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_inner->xFullPathname(g_inner, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_inner->xDlOpen(g_inner, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_inner->xDlError(g_inner, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_inner->xDlSym(g_inner, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { g_inner->xDlClose(g_inner, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) {
  return g_inner->xRandomness(g_inner, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) { return g_inner->xSleep(g_inner, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_inner->xCurrentTime(g_inner, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return g_inner->xGetLastError(g_inner, size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_inner->xCurrentTimeInt64(g_inner, out);
}

}  // namespace

// Puts the recording VFS in front of SQLite's default one for the whole process. The result is the
// address of the log pointer: the test stores its log there to record and null to stop. A later
// call returns the same address without installing again.
DurableLog** InstallRecordingVfs() {
  if (g_inner != nullptr) return &g_log;
  sqlite3_initialize();
  // Must come before the registration below, after which the default would be the recording VFS
  // itself.
  g_inner = sqlite3_vfs_find(nullptr);
  // The system call table came with version 3 of the VFS interface. Without it the folder syncs
  // made inside xSync and xDelete could not be seen.
  if (g_inner == nullptr || g_inner->iVersion < 3 || g_inner->xGetSystemCall == nullptr) {
    throw std::runtime_error("the default SQLite VFS cannot be shimmed");
  }
  g_open_directory = g_inner->xGetSystemCall(g_inner, "openDirectory");
  if (g_open_directory == nullptr ||
      g_inner->xSetSystemCall(g_inner, "openDirectory",
                              reinterpret_cast<sqlite3_syscall_ptr>(&OpenDirectory)) != SQLITE_OK) {
    throw std::runtime_error("the default SQLite VFS has no openDirectory system call");
  }
  std::memset(&g_vfs, 0, sizeof g_vfs);
  g_vfs.iVersion = 2;
  // SQLite allocates this many bytes per file: the RecordedFile, the inner file object behind it
  // and 8 to spare. With sizes of 24 and 120 that makes 152.
  g_vfs.szOsFile =
      static_cast<int>(sizeof(RecordedFile) + static_cast<size_t>(g_inner->szOsFile) + 8);
  g_vfs.mxPathname = g_inner->mxPathname;
  g_vfs.zName = "recording";
  g_vfs.xOpen = Open;
  g_vfs.xDelete = Delete;
  g_vfs.xAccess = Access;
  g_vfs.xFullPathname = FullPathname;
  g_vfs.xDlOpen = DlOpen;
  g_vfs.xDlError = DlError;
  g_vfs.xDlSym = DlSym;
  g_vfs.xDlClose = DlClose;
  g_vfs.xRandomness = Randomness;
  g_vfs.xSleep = Sleep;
  g_vfs.xCurrentTime = CurrentTime;
  g_vfs.xGetLastError = GetLastError;
  g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 1 makes it the default, so connections opened without naming a VFS are recorded too.
  // SQLite keeps the pointer, which is why g_vfs is static.
  if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
    throw std::runtime_error("the recording VFS could not be registered");
  }
  return &g_log;
}

}  // namespace tollaven::testing_support
