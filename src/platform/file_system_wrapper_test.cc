#include "platform/file_system_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system-fake.h"
#include "platform/file_system_contract.h"
#include "support/installation.h"
#ifdef _WIN32
#include "platform/file_system-win32.h"
#else
#include "platform/file_system-posix.h"
#endif

namespace tollaven {
namespace {

#ifdef _WIN32
using PlatformFileSystem = Win32FileSystem;
#else
using PlatformFileSystem = PosixFileSystem;
#endif

// A wrapper that also stands between the caller and every folder, stream and move, through the
// forwarding wrappers of those, so that the contract reaches each of them too.
class WrappingEverything : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<Folder> OpenFolder(const std::string& base, const std::string& path,
                                     bool create) override {
    return std::make_unique<WrappedFolder>(FileSystemWrapper::OpenFolder(base, path, create));
  }
  std::unique_ptr<TextStream> CreateTextFile(const std::string& path) override {
    return std::make_unique<TextStreamWrapper>(FileSystemWrapper::CreateTextFile(path));
  }
  std::unique_ptr<PreparedMove> PrepareMove(const std::string& path, const std::string& folder,
                                            const std::string& name) override {
    return std::make_unique<PreparedMoveWrapper>(
        FileSystemWrapper::PrepareMove(path, folder, name));
  }

 private:
  class WrappedFolder : public FolderWrapper {
   public:
    using FolderWrapper::FolderWrapper;
    std::unique_ptr<TextStream> CreateTextFile(const std::string& name) override {
      return std::make_unique<TextStreamWrapper>(FolderWrapper::CreateTextFile(name));
    }
    std::unique_ptr<PreparedMove> PrepareMoveIn(const std::string& path,
                                                const std::string& name) override {
      return std::make_unique<PreparedMoveWrapper>(FolderWrapper::PrepareMoveIn(path, name));
    }
  };
};

// The wrappers keep the contract of what they wrap: on the fake, and on this platform's own
// file system in a temporary folder.
template <typename Wrapper>
struct WrappedFake {
  WrappedFake() { target.AddFolder(root()); }
  std::string root() const { return "/srv/contract"; }
  FakeFileSystem target;
  Wrapper fs{target};
};
template <typename Wrapper>
struct WrappedPlatform {
  std::string root() const { return dir.path(); }
  testing_support::TempDir dir;
  PlatformFileSystem target;
  Wrapper fs{target};
};
using WrappedFakes =
    testing::Types<WrappedFake<FileSystemWrapper>, WrappedFake<WrappingEverything>>;
using WrappedPlatforms =
    testing::Types<WrappedPlatform<FileSystemWrapper>, WrappedPlatform<WrappingEverything>>;
INSTANTIATE_TYPED_TEST_SUITE_P(WrapperOfFake, FileSystemContract, WrappedFakes);
INSTANTIATE_TYPED_TEST_SUITE_P(WrapperOfPlatform, FileSystemContract, WrappedPlatforms);

// What only the wrapper promises: a call that a derived wrapper does not override reaches the
// target, and one it does override reaches the target only through it.
class RefusingRenames : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  void RenameFile(const std::string& path, const std::string& new_name) override {
    refused.push_back(path + " " + new_name);
    throw Error("refused");
  }
  std::vector<std::string> refused;
};

TEST(FileSystemWrapperTest, AnOverriddenCallIsTheWrappersAndEveryOtherReachesTheTarget) {
  FakeFileSystem target;
  target.AddFolder("/srv");
  RefusingRenames fs(target);
  EXPECT_EQ(&fs.target(), &target);
  auto stream = fs.CreateTextFile("/srv/7_1.tmp");
  stream->WriteLine("N 1");
  stream->Close();
  EXPECT_THROW(fs.RenameFile("/srv/7_1.tmp", "7_1.dat"), Error);
  EXPECT_EQ(fs.refused, std::vector<std::string>{"/srv/7_1.tmp 7_1.dat"});
  EXPECT_TRUE(target.FileExists("/srv/7_1.tmp"));
  EXPECT_FALSE(target.FileExists("/srv/7_1.dat"));
  EXPECT_EQ(target.ReadAll("/srv/7_1.tmp"), "N 1\r\n");
  // A folder handed back unwrapped renames through the target's own.
  fs.OpenFolder("/srv", "/srv", false)->RenameFile("7_1.tmp", "7_1.dat");
  EXPECT_TRUE(target.FileExists("/srv/7_1.dat"));
}

// InspectFolder has a default in FileSystem; the wrapper passes on the target's own answer,
// not that default's.
TEST(FileSystemWrapperTest, InspectFolderIsTheTargetsAnswer) {
  class Inspecting : public FakeFileSystem {
   public:
    FolderState InspectFolder(const std::string& /*path*/) override {
      return {.exists = true, .is_folder = true, .is_link = true, .writable = false};
    }
  } target;
  FileSystemWrapper fs(target);
  const FileSystem::FolderState state = fs.InspectFolder("/srv/data");
  EXPECT_TRUE(state.is_link);
  EXPECT_FALSE(state.writable);
}

}  // namespace
}  // namespace tollaven
