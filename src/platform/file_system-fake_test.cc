#include "platform/file_system-fake.h"

#include <string>

#include "platform/file_system_contract.h"

namespace tollaven {
namespace {

// The fake that most unit tests stand on keeps the contract the real file systems keep.
struct FakeFiles {
  FakeFiles() { fs.AddFolder(root()); }
  std::string root() const { return "/srv/contract"; }
  FakeFileSystem fs;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemContract, FakeFiles);

}  // namespace
}  // namespace tollaven
