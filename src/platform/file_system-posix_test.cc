#include "platform/file_system-posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PosixFileSystemTest, MovesAFileIntoAFolderOnAnotherFileSystem) {
  testing_support::TempDir target;
  std::string source = "/dev/shm/tollaven-move-XXXXXX";
  struct stat shm {};
  struct stat tmp {};
  if (::mkdtemp(source.data()) == nullptr || ::stat(source.c_str(), &shm) != 0 ||
      ::stat(target.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    if (!source.empty()) fs::remove_all(source);
    GTEST_SKIP() << "no second file system at hand";
  }
  const std::string content = std::string("N 001\r\n", 7) + std::string(100000, 'x');
  std::ofstream(source + "/7_a.med", std::ios::binary) << content;

  PosixFileSystem file_system;
  file_system.MoveFileInto(source + "/7_a.med", target.path() + "/");
  EXPECT_EQ(Read(target.path() + "/7_a.med"), content);
  EXPECT_FALSE(fs::exists(source + "/7_a.med"));
  EXPECT_FALSE(fs::exists(target.path() + "/7_a.med.partial"));

  // A prepared move holds a durable copy under the temporary name until it is completed; one
  // dropped instead leaves the file where it was and no copy. The copy gets the name asked for
  // and keeps the file's mode bits.
  const std::string claimed = source + "/7_b.med.staging";
  std::ofstream(claimed, std::ios::binary) << content;
  ASSERT_EQ(::chmod(claimed.c_str(), 0604), 0);
  auto dropped = file_system.PrepareMove(claimed, target.path() + "/", "7_b.med");
  EXPECT_EQ(Read(target.path() + "/7_b.med.partial"), content);
  dropped.reset();
  EXPECT_FALSE(fs::exists(target.path() + "/7_b.med.partial"));
  EXPECT_EQ(Read(claimed), content);
  auto move = file_system.PrepareMove(claimed, target.path() + "/", "7_b.med");
  move->Complete();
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
  EXPECT_FALSE(fs::exists(dir.path() + "/backup/7_a.med.partial"));
  EXPECT_TRUE(fs::exists(dir.path() + "/7_a.med"));
  move->Complete();
  EXPECT_EQ(Read(dir.path() + "/backup/7_a.med"), "N 001\r\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/7_a.med"));
}

// A FIFO put where a capture file was listed, or at the settings' path, fails the read at once
// instead of waiting for a writer that never comes.
TEST(PosixFileSystemTest, ReadsOnlyRegularFilesAndNeverWaitsForAWriter) {
  testing_support::TempDir dir;
  const std::string fifo = dir.path() + "/7_a.med";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  PosixFileSystem file_system;
  for (const std::string& path : {fifo, dir.path()}) {
    try {
      file_system.ReadAll(path);
      ADD_FAILURE() << path;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "could not read " + path + ": not a regular file");
    }
    EXPECT_THROW(file_system.ReadSettingsFile(path), std::exception) << path;
  }
  EXPECT_EQ(file_system.ReadSettingsFile(dir.path() + "/missing.ini"), std::nullopt);
  std::ofstream(dir.path() + "/tollavensvc.ini", std::ios::binary) << "[TollavenSvc]\r\n";
  EXPECT_EQ(file_system.ReadSettingsFile(dir.path() + "/tollavensvc.ini"), "[TollavenSvc]\r\n");
}

}  // namespace
}  // namespace tollaven
