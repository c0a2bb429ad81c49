#pragma once

// The contract of FileSystem, written once and run against every implementation: the POSIX
// and the Windows file system on a temporary folder, and the fake that most unit tests use.
// Each implementation's test file instantiates it with a type that holds the implementation:
//
//   struct Impl {
//     SomeFileSystem fs;           // the implementation
//     std::string root() const;    // an empty folder the test may fill
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, FileSystemContract, Impl);
//
// Paths are built with the implementation's own BuildPath, so the cases hold for either
// separator. What only one platform has (FIFOs, locks of another process, mode bits, a second
// file system, names outside the ANSI code page) stays in that platform's test file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace tollaven {

// Google Test builds a new fixture for each case, so no case sees the files of another as long as
// Impl brings its own folder. The cases write this-> because the base class depends on the type
// parameter.
template <typename Impl>
class FileSystemContract : public testing::Test {
 protected:
  FileSystem& fs() { return impl_.fs; }
  std::string Root() const { return impl_.root(); }
  std::string Path(const std::string& name) { return fs().BuildPath(Root(), name); }
  // Creates the file anew with one line of `content`, or with nothing when it is empty.
  void Write(const std::string& path, const std::string& content) {
    auto stream = fs().CreateTextFile(path);
    // WriteLine ends the line with CR LF, so "x" makes a file of 3 bytes. Empty content skips the
    // call and makes a file of 0 bytes, where WriteLine("") would make 2.
    if (!content.empty()) stream->WriteLine(content);
    // Closed before returning because the callers read, measure or move the file straight away.
    stream->Close();
  }
  // Joins the names in listing order, each followed by a space, so one comparison checks both the
  // set and the order. An empty folder gives "", and subfolders do not show up.
  std::string Names(const std::string& folder) {
    std::string names;
    for (const FileEntry& entry : fs().ListFiles(folder)) names += entry.name + " ";
    return names;
  }

  Impl impl_;
};

TYPED_TEST_SUITE_P(FileSystemContract);

TYPED_TEST_P(FileSystemContract, PathsAreJoinedAndSplitByTheirParts) {
  const std::string file = this->Path("7_20130214143856.tmp");
  EXPECT_EQ(this->fs().ParentFolder(file), this->Root());
  EXPECT_EQ(this->fs().BaseName(file), "7_20130214143856");
  // Only the last extension is dropped, and a dot at the very start does not begin one.
  EXPECT_EQ(this->fs().BaseName(this->Path("b.c.dat")), "b.c");
  EXPECT_EQ(this->fs().BaseName(this->Path(".hidden")), ".hidden");
  // A folder given with its separator at the end gets no second one.
  const std::string folder = this->fs().BuildPath(this->Root(), "");
  EXPECT_EQ(this->fs().BuildPath(folder, "7_1.tmp"), this->Path("7_1.tmp"));
  // An empty folder adds no separator, which would turn the bare name into a path from the root.
  EXPECT_EQ(this->fs().BuildPath("", "7_1.tmp"), "7_1.tmp");
}

TYPED_TEST_P(FileSystemContract, ATextFileIsSingleByteTextWithCrLfAndReadsBackWhole) {
  const std::string path = this->Path("7_1.tmp");
  auto stream = this->fs().CreateTextFile(path);
  // 0xE9 has to stay one byte. Encoded as UTF-8 it would take two, and the file would be 15 bytes
  // long instead of 14.
  stream->WriteLine("caf\xE9");
  stream->WriteLine("");
  stream->WriteLine("line");
  stream->Close();
  EXPECT_FALSE(stream->Failed());
  EXPECT_EQ(stream->FailureDescription(), "");
  const std::string expected = "caf\xE9\r\n\r\nline\r\n";
  EXPECT_EQ(this->fs().ReadAll(path), expected);
  EXPECT_EQ(this->fs().ReadSettingsFile(path), expected);
  // The three lines take 4 + 2, 0 + 2 and 4 + 2 bytes, 14 in all. A bound equal to the size still
  // lets the file be read.
  EXPECT_EQ(this->fs().ReadPlacedFile(path, 14), expected);
  EXPECT_EQ(this->fs().FileSize(path), 14);
  EXPECT_TRUE(this->fs().FileExists(path));
}

TYPED_TEST_P(FileSystemContract, CreatingATextFileReplacesAFileOfItsName) {
  const std::string path = this->Path("7_1.tmp");
  // Longer than the second content, so a file that was overwritten without being cut first would
  // show the old tail.
  this->Write(path, "left behind by a failed pass");
  this->Write(path, "new");
  EXPECT_EQ(this->fs().ReadAll(path), "new\r\n");
}

TYPED_TEST_P(FileSystemContract, ATextFileIsCreatedNeitherInAMissingFolderNorOverAFolder) {
  EXPECT_THROW(this->fs().CreateTextFile(this->fs().BuildPath(this->Path("missing"), "7_1.tmp")),
               Error);
  const std::string folder = this->Path("7_2.tmp");
  this->fs().CreateFolder(folder);
  EXPECT_THROW(this->fs().CreateTextFile(folder), Error);
  // The refused call must not have removed or replaced the folder.
  EXPECT_TRUE(this->fs().FolderExists(folder));
}

TYPED_TEST_P(FileSystemContract, ListsTheFilesOfAFolderInAscendingByteOrder) {
  // Written in an order other than the expected one, so a listing in order of creation does not
  // pass.
  for (const char* name : {"b.med", "7_a.med", "12_a.med", "a.med", "_a.med"}) {
    this->Write(this->Path(name), "");
  }
  this->Write(this->Path("7_b.med"), "N 001");
  this->fs().CreateFolder(this->Path("backup"));
  // Bytes are compared, not numbers or letters of a locale: '1' sorts before '7', so 12 precedes
  // 7, and '_' (0x5F) falls between the digits and 'a' (0x61). The folder "backup" is left out.
  EXPECT_EQ(this->Names(this->Root()), "12_a.med 7_a.med 7_b.med _a.med a.med b.med ");
  const std::vector<FileEntry> files = this->fs().ListFiles(this->Root());
  // An ASSERT, because the lines below index into the vector and must not run on a shorter one.
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[2].path, this->Path("7_b.med"));
  // Five characters and CR LF.
  EXPECT_EQ(files[2].size, 7);
  EXPECT_EQ(files[2].kind, EntryKind::kFile);
  EXPECT_EQ(files[0].size, 0);
  EXPECT_TRUE(this->fs().ListFiles(this->Path("backup")).empty());
  // A missing folder is an error and must not look like an empty one.
  EXPECT_THROW(this->fs().ListFiles(this->Path("missing")), Error);
}

// Each question is false for the other kind as well as for a missing name, and neither throws.
TYPED_TEST_P(FileSystemContract, FilesAndFoldersAreToldApart) {
  this->Write(this->Path("a.med"), "x");
  this->fs().CreateFolder(this->Path("backup"));
  EXPECT_TRUE(this->fs().FileExists(this->Path("a.med")));
  EXPECT_FALSE(this->fs().FolderExists(this->Path("a.med")));
  EXPECT_TRUE(this->fs().FolderExists(this->Path("backup")));
  EXPECT_FALSE(this->fs().FileExists(this->Path("backup")));
  EXPECT_FALSE(this->fs().FileExists(this->Path("missing")));
  EXPECT_FALSE(this->fs().FolderExists(this->Path("missing")));
  EXPECT_TRUE(this->fs().FolderExists(this->Root()));
}

TYPED_TEST_P(FileSystemContract, AFolderIsCreatedOneLevelAtATimeAndOnlyOnce) {
  const std::string outer = this->Path("missing");
  const std::string inner = this->fs().BuildPath(outer, "backup");
  EXPECT_THROW(this->fs().CreateFolder(inner), Error);
  // The failed call must not have made the outer folder on the way.
  EXPECT_FALSE(this->fs().FolderExists(outer));
  this->fs().CreateFolder(outer);
  this->fs().CreateFolder(inner);
  EXPECT_TRUE(this->fs().FolderExists(inner));
  EXPECT_THROW(this->fs().CreateFolder(outer), Error);
  this->Write(this->Path("a.med"), "x");
  // A file that holds the name blocks the folder just as an existing folder does.
  EXPECT_THROW(this->fs().CreateFolder(this->Path("a.med")), Error);
}

// RenameFile takes a full path for the old file but a bare name for the new one, which is what
// keeps the file in its folder.
TYPED_TEST_P(FileSystemContract, ARenameStaysInItsFolderAndNeverReplacesAFile) {
  this->Write(this->Path("7_1.tmp"), "new");
  this->Write(this->Path("7_1.dat"), "old");
  EXPECT_THROW(this->fs().RenameFile(this->Path("7_1.tmp"), "7_1.dat"), Error);
  // After the refusal both files still hold their own contents.
  EXPECT_EQ(this->fs().ReadAll(this->Path("7_1.dat")), "old\r\n");
  EXPECT_EQ(this->fs().ReadAll(this->Path("7_1.tmp")), "new\r\n");
  this->fs().RenameFile(this->Path("7_1.tmp"), "7_2.dat");
  EXPECT_EQ(this->fs().ReadAll(this->Path("7_2.dat")), "new\r\n");
  EXPECT_EQ(this->Names(this->Root()), "7_1.dat 7_2.dat ");
  // The source was renamed away above, so this is the case of a missing source.
  EXPECT_THROW(this->fs().RenameFile(this->Path("7_1.tmp"), "7_3.dat"), Error);
}

TYPED_TEST_P(FileSystemContract, AFileIsRemovedOnceAndThenIsGone) {
  this->Write(this->Path("7_a.med"), "x");
  this->fs().RemoveFile(this->Path("7_a.med"));
  EXPECT_FALSE(this->fs().FileExists(this->Path("7_a.med")));
  EXPECT_EQ(this->Names(this->Root()), "");
  // Removing a file that is already gone is an error, not a silent success.
  EXPECT_THROW(this->fs().RemoveFile(this->Path("7_a.med")), Error);
}

TYPED_TEST_P(FileSystemContract, AMissingFileIsNeitherReadNorMeasuredButIsNoSettingsFile) {
  const std::string path = this->Path("missing.med");
  EXPECT_THROW(this->fs().ReadAll(path), Error);
  EXPECT_THROW(this->fs().FileSize(path), Error);
  EXPECT_THROW(this->fs().Identity(path), Error);
  // The handlers are split by type: a missing file has to give a plain Error, while
  // RefusedFileError means a file that is there but is not read.
  try {
    this->fs().ReadPlacedFile(path, 100);
    ADD_FAILURE() << "read a missing file";
  } catch (const RefusedFileError& e) {
    ADD_FAILURE() << "a missing file refused as if it were there: " << e.what();
  } catch (const Error&) {
  }
  // No settings file is a normal state and gives nullopt. The next case shows that a folder of
  // that name throws instead.
  EXPECT_EQ(this->fs().ReadSettingsFile(path), std::nullopt);
}

TYPED_TEST_P(FileSystemContract, AFolderIsReadNeitherAsAFileNorAsTheSettings) {
  const std::string folder = this->Path("tollavensvc.ini");
  this->fs().CreateFolder(folder);
  EXPECT_THROW(this->fs().ReadAll(folder), Error);
  EXPECT_THROW(this->fs().ReadSettingsFile(folder), Error);
  EXPECT_THROW(this->fs().ReadPlacedFile(folder, 100), Error);
  EXPECT_TRUE(this->fs().FolderExists(folder));
}

TYPED_TEST_P(FileSystemContract, APlacedFileIsReadUpToItsBound) {
  const std::string path = this->Path("7_a.med");
  this->Write(path, "N 001 02");
  // "N 001 02" is 8 characters, 10 bytes with CR LF, so a bound of 10 is just enough and 9 is one
  // too few.
  EXPECT_EQ(this->fs().ReadPlacedFile(path, 10), "N 001 02\r\n");
  try {
    this->fs().ReadPlacedFile(path, 9);
    ADD_FAILURE() << "read a file beyond the bound";
  } catch (const RefusedFileError& e) {
    // The wording is part of the contract: path, actual size and bound all appear, so changing the
    // message in one implementation fails here.
    EXPECT_EQ(std::string(e.what()),
              path +
                  " is 10 bytes long, more than the 9 bytes a pass reads from one file; it is "
                  "not read");
  }
  EXPECT_TRUE(this->fs().FileExists(path));
}

TYPED_TEST_P(FileSystemContract, TheIdentityOfAFolderIsTheSameForEverySpelling) {
  // The identity is compared only for equality, so its form is left to the implementation.
  const std::string id = this->fs().Identity(this->Root());
  EXPECT_EQ(this->fs().Identity(this->fs().BuildPath(this->Root(), "")), id);
  this->fs().CreateFolder(this->Path("backup"));
  EXPECT_NE(this->fs().Identity(this->Path("backup")), id);
  EXPECT_EQ(this->fs().Identity(this->Path("backup")), this->fs().Identity(this->Path("backup")));
  EXPECT_THROW(this->fs().Identity(this->Path("missing")), Error);
}

TYPED_TEST_P(FileSystemContract, AFolderIsSyncedOnlyWhereItIs) {
  // Must return without throwing; Google Test counts an uncaught exception as a failure.
  this->fs().SyncFolder(this->Root());
  EXPECT_THROW(this->fs().SyncFolder(this->Path("missing")), Error);
}

// A prepared move leaves the file where it is until it is completed; dropped, it leaves the
// file there and nothing in the folder.
TYPED_TEST_P(FileSystemContract, APreparedMoveMovesOnlyOnceCompleted) {
  const std::string claimed = this->Path("7_a.med.staging");
  this->Write(claimed, "N 001");
  const std::string backup = this->Path("backup");
  this->fs().CreateFolder(backup);
  auto dropped = this->fs().PrepareMove(claimed, backup, "7_a.med");
  // Only the source is checked between preparing and completing, so an implementation may already
  // hold something in the target folder.
  EXPECT_EQ(this->fs().ReadAll(claimed), "N 001\r\n");
  dropped.reset();
  EXPECT_EQ(this->Names(backup), "");
  EXPECT_EQ(this->fs().ReadAll(claimed), "N 001\r\n");

  // The same target name again, which fails if the dropped move left its claim on the name.
  auto move = this->fs().PrepareMove(claimed, backup, "7_a.med");
  move->Complete();
  // Destroying a completed move must not undo it.
  move.reset();
  EXPECT_EQ(this->Names(backup), "7_a.med ");
  EXPECT_EQ(this->fs().ReadAll(this->fs().BuildPath(backup, "7_a.med")), "N 001\r\n");
  EXPECT_FALSE(this->fs().FileExists(claimed));
  EXPECT_EQ(this->Names(this->Root()), "");
}

// A move never replaces a file that took the name in the folder: the file stays where it was.
TYPED_TEST_P(FileSystemContract, AMoveNeverReplacesAFile) {
  const std::string claimed = this->Path("7_a.med.staging");
  this->Write(claimed, "N 001");
  const std::string backup = this->Path("backup");
  this->fs().CreateFolder(backup);
  auto move = this->fs().PrepareMove(claimed, backup, "7_a.med");
  this->Write(this->fs().BuildPath(backup, "7_a.med"), "N 002");
  EXPECT_THROW(move->Complete(), Error);
  move.reset();
  EXPECT_EQ(this->fs().ReadAll(claimed), "N 001\r\n");
  EXPECT_EQ(this->fs().ReadAll(this->fs().BuildPath(backup, "7_a.med")), "N 002\r\n");
  EXPECT_EQ(this->Names(backup), "7_a.med ");
}

// A name fits within 255 bytes (or UTF-16 code units); one byte more does not.
TYPED_TEST_P(FileSystemContract, ANameFitsUpToTheLongestNameOfTheFolder) {
  EXPECT_TRUE(this->fs().NameFits(this->Root(), std::string(255, 'a')));
  EXPECT_FALSE(this->fs().NameFits(this->Root(), std::string(256, 'a')));
  const std::string longest = this->Path(std::string(251, 'a') + ".med");
  this->Write(longest, "N 001");
  EXPECT_EQ(this->fs().ReadAll(longest), "N 001\r\n");
}

TYPED_TEST_P(FileSystemContract, AMoveOfAMissingFileOrIntoAMissingFolderFails) {
  const std::string backup = this->Path("backup");
  this->fs().CreateFolder(backup);
  // Complete is called in the same statement because an implementation may notice the failure in
  // either step, and the exception may be of any type.
  EXPECT_ANY_THROW(
      this->fs().PrepareMove(this->Path("missing.med"), backup, "missing.med")->Complete());
  const std::string claimed = this->Path("7_a.med.staging");
  this->Write(claimed, "N 001");
  EXPECT_ANY_THROW(this->fs().PrepareMove(claimed, this->Path("missing"), "7_a.med")->Complete());
  EXPECT_EQ(this->fs().ReadAll(claimed), "N 001\r\n");
}

// The bytes replace the contents whole, as they are: no line ends added, none translated, and
// nothing of a longer old content or of a partial file a crash left behind remains.
TYPED_TEST_P(FileSystemContract, ContentsAreReplacedWholeAndAsTheyAre) {
  const std::string path = this->Path("metrics.json");
  this->fs().ReplaceFileContents(path, "{\"passes\": 1, \"site\": \"caf\xE9\"}\n", true);
  EXPECT_EQ(this->fs().ReadAll(path), "{\"passes\": 1, \"site\": \"caf\xE9\"}\n");
  // The partial file has the target's name plus ".tmp". A leftover one must neither block the next
  // replacement nor survive it, as the listing below checks.
  this->Write(path + ".tmp", "left behind by a crash");
  this->fs().ReplaceFileContents(path, "{}", false);
  EXPECT_EQ(this->fs().ReadAll(path), "{}");
  EXPECT_EQ(this->Names(this->Root()), "metrics.json ");
  this->fs().ReplaceFileContents(path, "", true);
  // FileSize throws for a missing file, so 0 also proves that the empty file exists.
  EXPECT_EQ(this->fs().FileSize(path), 0);
}

// Where the file cannot be put, the call throws and leaves neither the file nor a partial one.
TYPED_TEST_P(FileSystemContract, ContentsAreNotPutIntoAMissingFolderNorOverAFolder) {
  const std::string missing = this->fs().BuildPath(this->Path("missing"), "metrics.json");
  EXPECT_THROW(this->fs().ReplaceFileContents(missing, "{}", true), Error);
  EXPECT_FALSE(this->fs().FolderExists(this->Path("missing")));
  const std::string folder = this->Path("metrics.json");
  this->fs().CreateFolder(folder);
  EXPECT_THROW(this->fs().ReplaceFileContents(folder, "{}", true), Error);
  EXPECT_TRUE(this->fs().FolderExists(folder));
  // ListFiles leaves out the folder itself, so anything listed here would be a partial file left
  // behind.
  EXPECT_TRUE(this->fs().ListFiles(this->Root()).empty()) << this->Names(this->Root());
}

// A stream knows the file it writes: the entry at its name has that identity until another
// entry takes the name, and keeps it when the file is renamed.
TYPED_TEST_P(FileSystemContract, AStreamKnowsTheIdentityOfItsFile) {
  auto stream = this->fs().CreateTextFile(this->Path("7_1.tmp"));
  stream->WriteLine("N");
  stream->Close();
  const std::string identity = stream->Identity();
  ASSERT_FALSE(identity.empty());
  EXPECT_EQ(this->fs().EntryIdentity(this->Path("7_1.tmp")), identity);
  this->fs().RenameFile(this->Path("7_1.tmp"), "7_1.dat");
  EXPECT_EQ(this->fs().EntryIdentity(this->Path("7_1.dat")), identity);
  this->Write(this->Path("7_1.tmp"), "another");
  EXPECT_NE(this->fs().EntryIdentity(this->Path("7_1.tmp")), identity);
  EXPECT_THROW(this->fs().EntryIdentity(this->Path("missing")), Error);
}

// A folder below the base is opened (and made when missing) and its entries are reached
// through it; a file in its place, or a missing one not to be made, fails.
TYPED_TEST_P(FileSystemContract, AFolderBelowTheDataFolderIsReachedThroughItsHandle) {
  const std::string base = this->fs().BuildPath(this->Root(), "");
  const std::string path = this->fs().BuildPath(this->Path("rejected"), "");
  auto folder = this->fs().OpenFolder(base, path, true);
  EXPECT_EQ(folder->path(), path);
  EXPECT_TRUE(this->fs().FolderExists(path));
  auto stream = folder->CreateTextFile("7_1.rej.tmp");
  stream->WriteLine("; row 1");
  stream->Close();
  EXPECT_TRUE(folder->FileExists("7_1.rej.tmp"));
  EXPECT_FALSE(folder->FileExists("7_1.rej"));
  folder->RenameFile("7_1.rej.tmp", "7_1.rej");
  this->Write(this->Path("7_a.med"), "N 001");
  folder->PrepareMoveIn(this->Path("7_a.med"), "7_a.med")->Complete();
  folder->Sync();
  EXPECT_EQ(folder->ReadAll("7_1.rej"), "; row 1\r\n");
  std::string names;
  for (const FileEntry& entry : folder->ListFiles()) names += entry.name + " ";
  EXPECT_EQ(names, "7_1.rej 7_a.med ");
  EXPECT_EQ(this->Names(this->Root()), "") << "the move took the file away";
  EXPECT_THROW(folder->RenameFile("7_a.med", "7_1.rej"), Error);  // never replaces
  folder->RemoveFile("7_1.rej");
  EXPECT_FALSE(folder->FileExists("7_1.rej"));
  EXPECT_THROW(folder->RemoveFile("7_1.rej"), Error);

  this->Write(this->Path("plain"), "x");
  EXPECT_THROW(this->fs().OpenFolder(base, this->fs().BuildPath(this->Path("plain"), ""), true),
               Error);
  EXPECT_THROW(this->fs().OpenFolder(base, this->fs().BuildPath(this->Path("none"), ""), false),
               Error);
  EXPECT_FALSE(this->fs().FolderExists(this->Path("none")));
}

REGISTER_TYPED_TEST_SUITE_P(
    FileSystemContract, PathsAreJoinedAndSplitByTheirParts,
    ATextFileIsSingleByteTextWithCrLfAndReadsBackWhole, CreatingATextFileReplacesAFileOfItsName,
    ATextFileIsCreatedNeitherInAMissingFolderNorOverAFolder,
    ListsTheFilesOfAFolderInAscendingByteOrder, FilesAndFoldersAreToldApart,
    AFolderIsCreatedOneLevelAtATimeAndOnlyOnce, ARenameStaysInItsFolderAndNeverReplacesAFile,
    AFileIsRemovedOnceAndThenIsGone, AMissingFileIsNeitherReadNorMeasuredButIsNoSettingsFile,
    AFolderIsReadNeitherAsAFileNorAsTheSettings, APlacedFileIsReadUpToItsBound,
    TheIdentityOfAFolderIsTheSameForEverySpelling, AFolderIsSyncedOnlyWhereItIs,
    APreparedMoveMovesOnlyOnceCompleted, AMoveNeverReplacesAFile,
    ANameFitsUpToTheLongestNameOfTheFolder, AMoveOfAMissingFileOrIntoAMissingFolderFails,
    ContentsAreReplacedWholeAndAsTheyAre, ContentsAreNotPutIntoAMissingFolderNorOverAFolder,
    AStreamKnowsTheIdentityOfItsFile, AFolderBelowTheDataFolderIsReachedThroughItsHandle);

}  // namespace tollaven
