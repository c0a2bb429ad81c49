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

TYPED_TEST_P(AppendFilesContract, AnOpenFileKnowsWhenItsNameNoLongerNamesIt) {
  AppendFiles& files = this->impl_.files();
  FileSystem& fs = this->impl_.fs();
  auto kept = files.CreateNew(this->PathOf("7_1.med.part"));
  auto removed = files.CreateNew(this->PathOf("7_2.med.part"));
  auto replaced = files.CreateNew(this->PathOf("7_3.med.part"));
  kept->Append("N 1\r\n");
  removed->Append("N 2\r\n");
  replaced->Append("N 3\r\n");
  EXPECT_TRUE(kept->IsNamed());
  EXPECT_TRUE(removed->IsNamed());
  fs.RemoveFile(this->PathOf("7_2.med.part"));
  // Where a removal waits for the last handle (Windows: the name stays until then), the file
  // may still count as named as long as its name shows; the writer then learns it at the
  // rename.
  if (removed->IsNamed()) {
    EXPECT_TRUE(fs.FileExists(this->PathOf("7_2.med.part")));
  }
  // Renamed away, and another file put under its name.
  fs.RenameFile(this->PathOf("7_3.med.part"), "elsewhere");
  EXPECT_FALSE(replaced->IsNamed());
  auto other = files.CreateNew(this->PathOf("7_3.med.part"));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(replaced->IsNamed());
  EXPECT_TRUE(other->IsNamed());
  EXPECT_TRUE(kept->IsNamed());
  // Renamed by the writer itself: the old handle's name is gone, the file is the same.
  kept->Sync();
  kept.reset();
  ASSERT_TRUE(files.RenameWithoutReplacing(this->PathOf("7_1.med.part"), "7_1.med"));
  EXPECT_TRUE(files.OpenExisting(this->PathOf("7_1.med"))->IsNamed());
}

REGISTER_TYPED_TEST_SUITE_P(AppendFilesContract,
                            ANewFileTakesEveryByteAndAnExistingNameIsNeverReplaced,
                            ARenameWithoutReplacingRefusesATakenNameAndChangesNothing,
                            AnOpenFileKnowsWhenItsNameNoLongerNamesIt);

}  // namespace tollaven
