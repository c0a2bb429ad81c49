#include "platform/file_system-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system_contract.h"
#include "support/installation.h"
#include "support/rename_without_flag.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

// Gives the typed contract suite the two things it asks of a file system: a root() folder that
// exists and an fs to call. The folder is a fresh TempDir of the fixture.
struct PosixFiles {
  std::string root() const { return dir.path(); }
  testing_support::TempDir dir;
  PosixFileSystem fs;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContract, PosixFiles);

// The same contract on a file system without RENAME_NOREPLACE: every rename that never replaces
// goes by a link and an unlink.
struct PosixFilesWithoutNoReplace : PosixFiles {
  testing_support::RenameWithoutFlag without_flag;
};
INSTANTIATE_TYPED_TEST_SUITE_P(PosixWithoutNoReplace, FileSystemContract,
                               PosixFilesWithoutNoReplace);

// Reads in binary so that CR LF is compared as written. A file that cannot be opened gives an
// empty string, so a match with non-empty content also shows that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PosixFileSystemTest, MovesAFileIntoAFolderOnAnotherFileSystem) {
  testing_support::TempDir target;
  // mkdtemp replaces the six X characters in place, which is why the name is a mutable string and
  // not a literal.
  std::string source = "/dev/shm/tollaven-move-XXXXXX";
  struct stat shm {};
  struct stat tmp {};
  // The copying path is taken only when st_dev differs, so the test is skipped where /dev/shm is
  // missing or lies on the same device as the temporary folder.
  if (::mkdtemp(source.data()) == nullptr || ::stat(source.c_str(), &shm) != 0 ||
      ::stat(target.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    if (!source.empty()) fs::remove_all(source);
    GTEST_SKIP() << "no second file system at hand";
  }
  // The content is 7 + 100000 = 100007 bytes. The stream on the next line is a temporary, closed
  // at its semicolon, so the file is complete before the move starts.
  const std::string content = std::string("N 001\r\n", 7) + std::string(100000, 'x');
  std::ofstream(source + "/7_a.med", std::ios::binary) << content;

  PosixFileSystem file_system;
  // The folder is given with its slash, to which BuildPath adds no second one.
  file_system.PrepareMove(source + "/7_a.med", target.path() + "/", "7_a.med")->Complete();
  EXPECT_EQ(Read(target.path() + "/7_a.med"), content);
  EXPECT_FALSE(fs::exists(source + "/7_a.med"));
  EXPECT_FALSE(fs::exists(target.path() + "/7_a.med.partial"));

  // A prepared move holds a durable copy under the temporary name until it is completed; one
  // dropped instead leaves the file where it was and no copy. The copy gets the name asked for
  // and keeps the file's mode bits.
  const std::string claimed = source + "/7_b.med.staging";
  std::ofstream(claimed, std::ios::binary) << content;
  // The copy is created with 0600, so finding 0604 at the end shows that the mode came from the
  // original and not from the creation.
  ASSERT_EQ(::chmod(claimed.c_str(), 0604), 0);
  // Prepare() alone must have made the whole copy: it is read here before anything is completed.
  auto dropped = file_system.PrepareMove(claimed, target.path() + "/", "7_b.med");
  EXPECT_EQ(Read(target.path() + "/7_b.med.partial"), content);
  dropped.reset();
  EXPECT_FALSE(fs::exists(target.path() + "/7_b.med.partial"));
  EXPECT_EQ(Read(claimed), content);
  auto move = file_system.PrepareMove(claimed, target.path() + "/", "7_b.med");
  move->Complete();
  // The move is destroyed before the checks, since its destructor removes a copy that still has
  // its temporary name and must leave a completed one alone.
  move.reset();
  EXPECT_EQ(Read(target.path() + "/7_b.med"), content);
  struct stat copied {};
  ASSERT_EQ(::stat((target.path() + "/7_b.med").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0604u);
  EXPECT_FALSE(fs::exists(claimed));
  EXPECT_FALSE(fs::exists(target.path() + "/7_b.med.partial"));
  fs::remove_all(source);
}

TEST(PosixFileSystemTest, APreparedMoveWithinAFileSystemIsARename) {
  testing_support::TempDir dir;
  std::ofstream(dir.path() + "/7_a.med", std::ios::binary) << "N 001\r\n";
  fs::create_directories(dir.path() + "/backup");
  PosixFileSystem file_system;
  auto move = file_system.PrepareMove(dir.path() + "/7_a.med", dir.path() + "/backup/", "7_a.med");
  // Both folders are on one device, so Prepare() copies nothing and the file stays under its old
  // name until Complete().
  EXPECT_FALSE(fs::exists(dir.path() + "/backup/7_a.med.partial"));
  EXPECT_TRUE(fs::exists(dir.path() + "/7_a.med"));
  move->Complete();
  EXPECT_EQ(Read(dir.path() + "/backup/7_a.med"), "N 001\r\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/7_a.med"));
}

// A FIFO put where a capture file was listed, or at the settings' path, fails the read at once
// instead of waiting for a writer that never comes.
// Where renameat2 refuses RENAME_NOREPLACE (EINVAL) or has no such call (ENOSYS), every rename
// that never replaces still renames, leaves no second name, and refuses a name taken.
TEST(PosixFileSystemTest, RenamesWithoutReplacingWhereTheFileSystemHasNoFlagForIt) {
  for (const int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(error);
    testing_support::TempDir dir;
    const std::string data = dir.path() + "/";
    fs::create_directories(data + "backup");
    testing_support::RenameWithoutFlag without_flag(error);
    PosixFileSystem file_system;
    std::ofstream(data + "7_a.med", std::ios::binary) << "calls";
    std::ofstream(data + "7_b.med", std::ios::binary) << "others";

    file_system.RenameFile(data + "7_a.med", "7_a.med.staging");  // the claim
    EXPECT_THROW(file_system.RenameFile(data + "7_b.med", "7_a.med.staging"), Error);
    const std::unique_ptr<Folder> folder = file_system.OpenFolder(data, data, false);
    EXPECT_THROW(folder->RenameFile("7_a.med.staging", "7_b.med"), Error);
    folder->RenameFile("7_b.med", "7_b.med.staging");
    const std::unique_ptr<Folder> backup = file_system.OpenFolder(data, data + "backup/", false);
    backup->PrepareMoveIn(data + "7_a.med.staging", "7_a.med")->Complete();
    std::ofstream(data + "backup/7_b.med", std::ios::binary) << "older";
    EXPECT_THROW(backup->PrepareMoveIn(data + "7_b.med.staging", "7_b.med")->Complete(), Error);

    EXPECT_EQ(Read(data + "backup/7_a.med"), "calls");
    EXPECT_EQ(Read(data + "backup/7_b.med"), "older");
    EXPECT_EQ(Read(data + "7_b.med.staging"), "others");
    EXPECT_FALSE(fs::exists(data + "7_a.med"));
    EXPECT_FALSE(fs::exists(data + "7_a.med.staging"));
    EXPECT_FALSE(fs::exists(data + "7_b.med"));
    struct stat st {};
    ASSERT_EQ(::stat((data + "backup/7_a.med").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);  // no second name left behind
    EXPECT_EQ(without_flag.refused(), 6);
  }
}

// A FIFO put where a capture file was listed, or at the settings' path, fails the read at once
// instead of waiting for a writer that never comes.
TEST(PosixFileSystemTest, ReadsOnlyRegularFilesAndNeverWaitsForAWriter) {
  testing_support::TempDir dir;
  const std::string fifo = dir.path() + "/7_a.med";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  PosixFileSystem file_system;
  // Opening a folder for reading succeeds on Linux, so the folder, like the FIFO, is refused by
  // the file type that fstat reports and gets the same message.
  for (const std::string& path : {fifo, dir.path()}) {
    try {
      file_system.ReadAll(path);
      ADD_FAILURE() << path;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "could not read " + path + ": not a regular file");
    }
    EXPECT_THROW(file_system.ReadSettingsFile(path), std::exception) << path;
  }
  // A missing file is the one case that gives nullopt; the FIFO and the folder above throw.
  EXPECT_EQ(file_system.ReadSettingsFile(dir.path() + "/missing.ini"), std::nullopt);
  std::ofstream(dir.path() + "/tollavensvc.ini", std::ios::binary) << "[TollavenSvc]\r\n";
  EXPECT_EQ(file_system.ReadSettingsFile(dir.path() + "/tollavensvc.ini"), "[TollavenSvc]\r\n");
}

// What a writer of the data folder may put where the service reads or writes: nothing is
// followed, nothing blocks, and a placed file is read only as far as its size.
TEST(PosixFileSystemTest, APlacedFileIsReadOnlyWhenItIsARegularFileWithinItsBound) {
  testing_support::TempDir dir;
  const std::string data = dir.path() + "/data";
  fs::create_directories(data + "/7_folder.med");
  std::ofstream(dir.path() + "/secret", std::ios::binary) << "secret";
  std::ofstream(data + "/7_a.med", std::ios::binary) << "N 001\r\n";
  // A relative link resolves from the folder that holds it, so this one points at the file beside
  // the data folder.
  fs::create_symlink("../secret", data + "/7_link.med");
  ASSERT_EQ(::mkfifo((data + "/7_fifo.med").c_str(), 0600), 0);
  PosixFileSystem file_system;

  // The list is sorted by name, which makes the indexes below fixed: 7_a, 7_fifo, 7_link.
  const std::vector<FileEntry> files = file_system.ListFiles(data);
  ASSERT_EQ(files.size(), 3u);  // the folder is not listed
  EXPECT_EQ(files[0].name, "7_a.med");
  EXPECT_EQ(files[0].kind, EntryKind::kFile);
  EXPECT_EQ(files[0].size, 7);
  EXPECT_EQ(files[1].name, "7_fifo.med");
  EXPECT_EQ(files[1].kind, EntryKind::kOther);
  EXPECT_EQ(files[2].name, "7_link.med");
  EXPECT_EQ(files[2].kind, EntryKind::kLink);

  // The bound is inclusive: 7 bytes pass with a maximum of 7, and the first row below refuses the
  // same file with 6.
  EXPECT_EQ(file_system.ReadPlacedFile(data + "/7_a.med", 7), "N 001\r\n");
  const struct {
    std::string path;
    int64_t max_size;
    std::string refusal;
  } refused[] = {
      {data + "/7_a.med", 6,
       data + "/7_a.med is 7 bytes long, more than the 6 bytes a pass reads "
              "from one file; it is not read"},
      {data + "/7_link.med", 100, data + "/7_link.med is a symbolic link; it is not read"},
      {data + "/7_fifo.med", 100, data + "/7_fifo.med is a FIFO; it is not read"},
      {data + "/7_folder.med", 100, data + "/7_folder.med is a folder; it is not read"},
      {"/dev/null", 100, "/dev/null is a character device; it is not read"},
  };
  // Only a RefusedFileError is caught, so a plain failure to open or read would escape and fail
  // the test.
  for (const auto& r : refused) {
    try {
      file_system.ReadPlacedFile(r.path, r.max_size);
      ADD_FAILURE() << "read " << r.path;
    } catch (const RefusedFileError& e) {
      EXPECT_EQ(std::string(e.what()), r.refusal);
    }
  }
}

// An export file takes the place of whatever had its name, by removing that entry, never by
// writing through it; its mode is 0640 and a folder the service makes is 0750 (umask 0).
TEST(PosixFileSystemTest, AnExportFileIsCreatedAnewAndNeverThroughAnEntryOfItsName) {
  testing_support::TempDir dir;
  const std::string data = dir.path() + "/data";
  // With a umask of 0 the modes found below are exactly those passed to open and mkdir.
  const mode_t umask_before = ::umask(0);
  PosixFileSystem file_system;
  file_system.CreateFolder(data);
  std::ofstream(dir.path() + "/victim", std::ios::binary) << "victim";
  // The first link has a target that writing through it would change; the second dangles, and
  // creating through it would make the missing file. Both outcomes are checked after the loop.
  fs::create_symlink("../victim", data + "/7_1.tmp");
  fs::create_symlink("../missing", data + "/7_2.tmp");
  ASSERT_EQ(::mkfifo((data + "/7_3.tmp").c_str(), 0600), 0);
  std::ofstream(data + "/7_4.tmp", std::ios::binary) << "left behind";
  fs::create_directories(data + "/7_5.tmp");
  for (const char* name : {"7_1.tmp", "7_2.tmp", "7_3.tmp", "7_4.tmp"}) {
    auto stream = file_system.CreateTextFile(data + "/" + name);
    stream->WriteLine("line");
    stream->Close();
    EXPECT_EQ(Read(data + "/" + name), "line\r\n") << name;
    struct stat st {};
    ASSERT_EQ(::lstat((data + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
  // unlink does not remove a folder, and its error is not ENOENT, so the call throws before it
  // tries to create anything.
  EXPECT_THROW(file_system.CreateTextFile(data + "/7_5.tmp"), Error);
  EXPECT_EQ(Read(dir.path() + "/victim"), "victim");
  EXPECT_FALSE(fs::exists(dir.path() + "/missing"));
  struct stat folder {};
  ASSERT_EQ(::stat(data.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0750u);
  ::umask(umask_before);
}

// A file for every reader (the metrics) is 0644 also under the package's umask 0007, which
// would keep node_exporter's user out; the others keep what the umask leaves of 0640.
TEST(PosixFileSystemTest, AFileForEveryReaderIsReadableByAllWhateverTheUmask) {
  testing_support::TempDir dir;
  const mode_t umask_before = ::umask(0007);
  PosixFileSystem file_system;
  file_system.ReplaceFileContents(dir.path() + "/tollaven.prom", "x 1\n", true);
  file_system.ReplaceFileContents(dir.path() + "/tollaven.status", "{}", false);
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::lstat((dir.path() + "/tollaven.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::lstat((dir.path() + "/tollaven.status").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A listed entry's modification time is its own: a link's is the link's, never its target's.
TEST(PosixFileSystemTest, AListedEntryHasItsOwnModificationTime) {
  testing_support::TempDir dir;
  std::ofstream(dir.path() + "/7_a.med", std::ios::binary) << "x";
  fs::create_symlink("7_a.med", dir.path() + "/7_link.med");
  const auto set = [&](const std::string& name, time_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW),
              0);
  };
  set("7_a.med", 1000000000);
  set("7_link.med", 1500000000);
  PosixFileSystem file_system;
  const std::string data = dir.path() + "/";
  // The same through the file system and through a folder's handle.
  for (const std::vector<FileEntry>& files :
       {file_system.ListFiles(dir.path()),
        file_system.OpenFolder(data, data, false)->ListFiles()}) {
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "7_a.med");
    EXPECT_EQ(files[0].modified_unix_ms, 1000000000250);
    EXPECT_EQ(files[1].kind, EntryKind::kLink);
    EXPECT_EQ(files[1].modified_unix_ms, 1500000000250);
  }
}

// A file moved into a folder counts its days there from its move, not from its writing.
TEST(PosixFileSystemTest, AFileMovedIntoAFolderHasTheTimeOfItsMove) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/backup");
  std::ofstream(dir.path() + "/7_a.med", std::ios::binary) << "x";
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() + "/7_a.med").c_str(), old, 0), 0);
  PosixFileSystem file_system;
  const int64_t before_ms = static_cast<int64_t>(std::time(nullptr)) * 1000 - 1000;
  file_system.PrepareMove(dir.path() + "/7_a.med", dir.path() + "/backup", "7_a.med")->Complete();
  const std::vector<FileEntry> files = file_system.ListFiles(dir.path() + "/backup");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GE(files[0].modified_unix_ms, before_ms);
}

TEST(PosixFileSystemTest, AResolvedPathNamesWhatTheLinksReach) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/etc");
  std::ofstream(dir.path() + "/etc/t.ini", std::ios::binary) << "x";
  fs::create_symlink(dir.path() + "/etc/t.ini", dir.path() + "/t.ini");
  fs::create_directory_symlink("etc", dir.path() + "/conf");
  PosixFileSystem file_system;
  const std::string real = fs::canonical(dir.path()).string() + "/etc/t.ini";
  EXPECT_EQ(file_system.ResolvedPath(dir.path() + "/t.ini"), real);
  EXPECT_EQ(file_system.ResolvedPath(dir.path() + "/conf/t.ini"), real);
  EXPECT_EQ(file_system.ResolvedPath(dir.path() + "/missing.ini"), dir.path() + "/missing.ini");
}

TEST(PosixFileSystemTest, TheIdentityOfAFolderIsTheSameThroughALink) {
  testing_support::TempDir dir;
  fs::create_directories(dir.path() + "/data/backup");
  fs::create_directory_symlink("data", dir.path() + "/link");
  PosixFileSystem file_system;
  // The identity is the device and inode number that stat finds after following links, so
  // different spellings of one folder agree and the subfolder differs.
  const std::string id = file_system.Identity(dir.path() + "/data");
  EXPECT_EQ(file_system.Identity(dir.path() + "/data/"), id);
  EXPECT_EQ(file_system.Identity(dir.path() + "/link"), id);
  EXPECT_EQ(file_system.Identity(dir.path() + "/data/backup/.."), id);
  EXPECT_NE(file_system.Identity(dir.path() + "/data/backup"), id);
  EXPECT_THROW(file_system.Identity(dir.path() + "/missing"), Error);
}

// What stands in the place of a folder below the data folder: only a folder is opened, never
// through a link on the way, and a missing last step is made.
TEST(PosixFileSystemTest, AFolderBelowTheDataFolderIsNeverReachedThroughALink) {
  testing_support::TempDir dir;
  testing_support::TempDir outside;
  const std::string data = dir.path() + "/data/";
  fs::create_directories(data + "sub");
  fs::create_directory_symlink(outside.path(), data + "linked");
  fs::create_directory_symlink(outside.path(), data + "sub/linked");
  std::ofstream(data + "plain") << "x";
  PosixFileSystem file_system;
  const struct {
    const char* folder;  // below the data folder
    const char* error;   // the start of the error's text after the path; empty when it opens
  } cases[] = {
      {"sub/", ""},
      {"made/", ""},  // missing: made
      {"linked/", " is a symbolic link in place of a folder"},
      {"sub/linked/", " is a symbolic link in place of a folder"},
      {"linked/deeper/", " is a symbolic link in place of a folder"},
      {"plain/", " is a file in place of a folder"},
  };
  for (const auto& c : cases) {
    const std::string path = data + c.folder;
    if (*c.error == '\0') {
      EXPECT_EQ(file_system.OpenFolder(data, path, true)->path(), path) << c.folder;
      EXPECT_TRUE(fs::is_directory(path)) << c.folder;
      continue;
    }
    try {
      file_system.OpenFolder(data, path, true);
      ADD_FAILURE() << "opened " << c.folder;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("no folder below the data folder is reached through a "
                                           "link"),
                std::string::npos);
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was made through a link";
  EXPECT_THROW(file_system.OpenFolder(data, data + "missing/", false), Error);
  // A folder the operator set outside the data folder is where its path leads, links and all.
  EXPECT_NO_THROW(file_system.OpenFolder(data, outside.path() + "/", false));
}

// A folder held open stays the folder it was when opened: a link put in its place afterwards
// (its name taken over while the pass runs) receives nothing of what goes in through it.
TEST(PosixFileSystemTest, WhatGoesIntoAHeldFolderStaysInItWhenALinkTakesItsPlace) {
  testing_support::TempDir dir;
  testing_support::TempDir outside;
  const std::string data = dir.path() + "/data/";
  fs::create_directories(data + "rejected");
  PosixFileSystem file_system;
  const std::unique_ptr<Folder> folder = file_system.OpenFolder(data, data + "rejected/", true);
  fs::rename(data + "rejected", data + "moved");
  fs::create_directory_symlink(outside.path(), data + "rejected");

  auto stream = folder->CreateTextFile("7_1.rej.tmp");
  stream->WriteLine("; row 1");
  stream->Close();
  EXPECT_EQ(stream->Identity(), file_system.EntryIdentity(data + "moved/7_1.rej.tmp"));
  folder->RenameFile("7_1.rej.tmp", "7_1.rej");
  std::ofstream(data + "7_a.med") << "N 001\r\n";
  folder->PrepareMoveIn(data + "7_a.med", "7_a.med")->Complete();
  folder->Sync();
  EXPECT_TRUE(folder->FileExists("7_1.rej"));
  EXPECT_EQ(folder->ReadAll("7_1.rej"), "; row 1\r\n");
  std::vector<std::string> names;
  for (const FileEntry& file : folder->ListFiles()) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"7_1.rej", "7_a.med"}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(Read(data + "moved/7_a.med"), "N 001\r\n");
  folder->RemoveFile("7_1.rej");
  EXPECT_FALSE(fs::exists(data + "moved/7_1.rej"));

  // A link inside the held folder is never read through, nor renamed over.
  fs::create_symlink(data + "moved/7_a.med", data + "moved/7_link.rej");
  EXPECT_THROW(folder->ReadAll("7_link.rej"), RefusedFileError);
  EXPECT_THROW(folder->RenameFile("7_a.med", "7_link.rej"), Error);
}

// The identity of a file's entry is the entry's own: a link has its own, not its target's.
TEST(PosixFileSystemTest, AnEntrysIdentityIsItsOwnAndAStreamKnowsItsFile) {
  testing_support::TempDir dir;
  PosixFileSystem file_system;
  const std::string path = dir.path() + "/7_1.tmp";
  auto stream = file_system.CreateTextFile(path);
  stream->Close();
  EXPECT_EQ(stream->Identity(), file_system.EntryIdentity(path));
  fs::rename(path, path + ".moved");
  fs::create_symlink(path + ".moved", path);
  EXPECT_NE(file_system.EntryIdentity(path), stream->Identity());
  EXPECT_EQ(file_system.Identity(path), stream->Identity()) << "Identity follows the link";
}

}  // namespace
}  // namespace tollaven
