#pragma once

// The contract of AppendFiles, written once and run against every implementation. Each
// implementation's test file instantiates it with a type that holds a folder and the files:
//
//   struct Impl {
//     AppendFiles& files();
//     FileSystem& fs();                  // the file system the files live in
//     std::string folder() const;        // an existing, empty folder
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, AppendFilesContract, Impl);

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/append_file.h"
#include "platform/file_system.h"

namespace tollaven {

template <typename Impl>
class AppendFilesContract : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) { return impl_.fs().BuildPath(impl_.folder(), name); }
  void Put(const std::string& name, const std::string& content) {
    auto file = impl_.files().CreateNew(PathOf(name));
    ASSERT_NE(file, nullptr) << name;
    file->Append(content);
  }
  std::string Content(const std::string& name) { return impl_.fs().ReadAll(PathOf(name)); }
  bool Exists(const std::string& name) { return impl_.fs().FileExists(PathOf(name)); }
  Impl impl_;
};

TYPED_TEST_SUITE_P(AppendFilesContract);

TYPED_TEST_P(AppendFilesContract, ANewFileTakesEveryByteAndAnExistingNameIsNeverReplaced) {
  AppendFiles& files = this->impl_.files();
  auto file = files.CreateNew(this->PathOf("7_1.med.part"));
  ASSERT_NE(file, nullptr);
  // Bytes as they are: no line end translated, a NUL kept.
  const std::string bytes("N 1\r\nN 2\n\0&\r", 13);
  file->Append(bytes.substr(0, 5));
  file->Append(bytes.substr(5));
  file->Sync();
  EXPECT_EQ(file->Size(), 13);
  EXPECT_EQ(files.CreateNew(this->PathOf("7_1.med.part")), nullptr);
  // Read once closed: on Windows nobody else opens a file while it is written.
  file.reset();
  EXPECT_EQ(this->Content("7_1.med.part"), bytes);

  auto again = files.OpenExisting(this->PathOf("7_1.med.part"));
  EXPECT_EQ(again->Size(), 13);
  again->Append("N 3\r\n");
  again.reset();
  EXPECT_EQ(this->Content("7_1.med.part"), bytes + "N 3\r\n");
  EXPECT_THROW(files.OpenExisting(this->PathOf("missing.med.part")), Error);
}

TYPED_TEST_P(AppendFilesContract, ARenameWithoutReplacingRefusesATakenNameAndChangesNothing) {
  AppendFiles& files = this->impl_.files();
  this->Put("7_1.med.part", "new");
  this->Put("7_1.med", "published");
  EXPECT_FALSE(files.RenameWithoutReplacing(this->PathOf("7_1.med.part"), "7_1.med"));
  EXPECT_EQ(this->Content("7_1.med"), "published");
  EXPECT_EQ(this->Content("7_1.med.part"), "new");
  EXPECT_TRUE(files.RenameWithoutReplacing(this->PathOf("7_1.med.part"), "7_1_001.med"));
  EXPECT_FALSE(this->Exists("7_1.med.part"));
  EXPECT_EQ(this->Content("7_1_001.med"), "new");
  EXPECT_THROW(files.RenameWithoutReplacing(this->PathOf("missing"), "other"), Error);

  // The status file: replaced in one step.
  this->Put("status.new", "second");
  files.RenameReplacing(this->PathOf("status.new"), "7_1.med");
  EXPECT_EQ(this->Content("7_1.med"), "second");
  EXPECT_FALSE(this->Exists("status.new"));
}

REGISTER_TYPED_TEST_SUITE_P(AppendFilesContract,
                            ANewFileTakesEveryByteAndAnExistingNameIsNeverReplaced,
                            ARenameWithoutReplacingRefusesATakenNameAndChangesNothing);

}  // namespace tollaven
