/*
 * Exercises the Windows file system against real folders on disk, together with the conversion
 * from byte paths to wide ones. A contract suite runs the shared cases, and the tests after it pin
 * what is particular to Windows: separators, sharing modes, attributes, links and CR LF line ends.
 * Tests that touch files work in a temporary folder and mostly go through the interface; where
 * they need a state it does not offer, such as a held handle or a read-only attribute, they call
 * Windows directly with a path converted by WidePath.
 */
#include "platform/file_system-win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system_contract.h"
#include "platform/profile_ini_reader.h"
#include "platform/wide-win32.h"
#include "support/installation.h"

namespace tollaven {
namespace {

// What the typed contract suite needs from a platform: a file system under test and a root folder
// for its files, here a temporary one.
struct Win32Files {
  std::string root() const { return dir.path(); }
  testing_support::TempDir dir;
  Win32FileSystem fs;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FileSystemContract, Win32Files);

TEST(Win32FileSystemTest, JoinsAndSplitsPathsWithEitherSeparator) {
  Win32FileSystem fs;
  // A separator is added only where the folder lacks one. Slashes in the name become "\", while
  // those already in the folder stay as they are, as the "C:/Tollaven/" case below shows.
  EXPECT_EQ(fs.BuildPath("C:\\Tollaven", "data/"), "C:\\Tollaven\\data\\");
  EXPECT_EQ(fs.BuildPath("C:\\Tollaven\\", "tollavensvc.ini"), "C:\\Tollaven\\tollavensvc.ini");
  EXPECT_EQ(fs.BuildPath("C:/Tollaven/", "x"), "C:/Tollaven/x");
  // An empty folder adds no separator, because a leading "\" would turn a relative path into one
  // from the drive's root.
  EXPECT_EQ(fs.BuildPath("", "a/b"), "a\\b");
  EXPECT_EQ(fs.ParentFolder("C:\\Tollaven\\tollavensvc.exe"), "C:\\Tollaven");
  EXPECT_EQ(fs.ParentFolder("C:/Tollaven/tollavensvc.exe"), "C:/Tollaven");
  // The root keeps its separator: "C:" alone means the current folder of that drive, not its root.
  EXPECT_EQ(fs.ParentFolder("C:\\tollavensvc.exe"), "C:\\");
  EXPECT_EQ(fs.ParentFolder("\\\\server\\share\\x.exe"), "\\\\server\\share");
  EXPECT_EQ(fs.ParentFolder("tollavensvc.exe"), ".");
  // Only the last extension goes, so "b.c.dat" gives "b.c", and a dot that begins the name does
  // not start an extension.
  EXPECT_EQ(fs.BaseName("C:\\Tollaven\\data\\7_20130214143856.tmp"), "7_20130214143856");
  EXPECT_EQ(fs.BaseName("D:/a/b.c.dat"), "b.c");
  EXPECT_EQ(fs.BaseName("C:\\a\\.hidden"), ".hidden");
}

TEST(Win32FileSystemTest, TheExecutablesPathIsAFileInAnExistingFolder) {
  Win32FileSystem fs;
  const std::string path = fs.ExecutablePath();
  EXPECT_TRUE(fs.FileExists(path)) << path;
  EXPECT_TRUE(fs.FolderExists(fs.ParentFolder(path))) << path;
  // Ties the test to its build: the test program has to carry this name, compared here without its
  // extension.
  EXPECT_EQ(fs.BaseName(path), "tollaven_tests");
}

class Win32FilesTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) { return fs_.BuildPath(dir_.path(), name); }
  // Content is written as one line, so the file is two bytes longer than the content (CR LF).
  // Empty content writes no line at all and leaves a file of zero bytes.
  void Write(const std::string& name, const std::string& content) {
    auto stream = fs_.CreateTextFile(Path(name));
    if (!content.empty()) stream->WriteLine(content);
    stream->Close();
  }

  testing_support::TempDir dir_;
  Win32FileSystem fs_;
};

// The installation folder comes from the system (UTF-8 here), a value of the INI file may be
// Latin-1: the path that joins them keeps the characters of both.
TEST(WidePathTest, ReadsUtf8WhereTheBytesAreUtf8AndEveryOtherByteAsLatin1) {
  // In the first case C3 A9 is a valid UTF-8 pair and gives U+00E9, while the later E9 is followed
  // by "\", which cannot continue a sequence, so that byte alone is taken as Latin-1 and gives
  // U+00E9 too.
  const struct {
    const char* path;
    const wchar_t* wide;
  } cases[] = {
      {"C:\\caf\xC3\xA9\\data\\sauv\xE9\\", L"C:\\caf\u00E9\\data\\sauv\u00E9\\"},
      {"C:\\caf\xE9", L"C:\\caf\u00E9"},
      {"C:\\\xE2\x82\xAC\\\xF0\x9F\x98\x80", L"C:\\\u20AC\\\U0001F600"},
      // Not UTF-8: a lone lead byte, an encoded surrogate, an overlong form.
      {"\xC3", L"\u00C3"},
      {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},
      {"\xC0\xAF", L"\u00C0\u00AF"},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(WidePath(c.path), std::wstring(c.wide)) << c.path;
}

TEST_F(Win32FilesTest, ALatin1BackupFolderInAFolderWhoseNameIsNotAscii) {
  const std::string install = Path("caf\xC3\xA9");
  fs_.CreateFolder(install);
  const std::string data = fs_.BuildPath(install, "data\\");
  fs_.CreateFolder(data);
  {
    auto stream = fs_.CreateTextFile(fs_.BuildPath(install, "tollavensvc.ini"));
    stream->WriteLine("[TollavenSvc]");
    // A lone E9 byte is Latin-1, while the folder above spells the same letter as the UTF-8 pair
    // C3 A9; the joined path holds both forms.
    stream->WriteLine("BackupFolder=sauv\xE9");
    stream->Close();
  }
  ProfileIniReader ini(fs_);
  ini.SetFile(fs_.BuildPath(install, "tollavensvc.ini"));
  // The folder as the start makes it of the setting: under the data folder, with a separator.
  const std::string backup =
      fs_.BuildPath(data, ini.Read("TollavenSvc", "BackupFolder", "")) + "\\";
  fs_.CreateFolder(backup);
  EXPECT_TRUE(fs_.FolderExists(backup));
  // Asks Windows with a name spelled out in UTF-16. FolderExists alone would also succeed if
  // creating and looking up mangled the name in the same way.
  const std::wstring expected = WidePath(dir_.path()) + L"\\caf\u00E9\\data\\sauv\u00E9";
  EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FilesTest, WritesSingleByteTextWithCrLfAndReadsItBack) {
  auto stream = fs_.CreateTextFile(Path("7_1.tmp"));
  stream->WriteLine("caf\xE9");
  stream->WriteLine("");
  stream->WriteLine("line");
  stream->Close();
  EXPECT_FALSE(stream->Failed());
  EXPECT_EQ(fs_.ReadAll(Path("7_1.tmp")), "caf\xE9\r\n\r\nline\r\n");
  // 4 + 2 for the first line, 2 for the empty one and 4 + 2 for the last make 14 bytes: the
  // accented letter stays one byte.
  EXPECT_EQ(fs_.FileSize(Path("7_1.tmp")), 14);
  // Creating it again replaces it.
  Write("7_1.tmp", "x");
  EXPECT_EQ(fs_.ReadAll(Path("7_1.tmp")), "x\r\n");
}

TEST_F(Win32FilesTest, NamesOutsideTheAnsiCodePageKeepTheirCharacters) {
  // UTF-8 in the program, UTF-16 for Windows: a narrow function would mangle these.
  const std::string name = "7_\xC3\xA9t\xC3\xA9_\xD0\x96_\xE2\x82\xAC.med";
  Write(name, "A 123 45");
  // The literal is split because a hex escape takes all hex digits that follow, and the "b" and
  // "e" of "ber" are such digits.
  const std::string folder = Path(
      "\xC3\xBC"
      "ber");
  fs_.CreateFolder(folder);
  EXPECT_TRUE(fs_.FolderExists(folder));
  const auto files = fs_.ListFiles(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, name);
  EXPECT_EQ(files[0].path, Path(name));
  EXPECT_EQ(files[0].size, 10);
  EXPECT_EQ(fs_.ReadAll(files[0].path), "A 123 45\r\n");
  fs_.PrepareMove(files[0].path, folder, name)->Complete();
  EXPECT_TRUE(fs_.FileExists(fs_.BuildPath(folder, name)));
  EXPECT_FALSE(fs_.FileExists(Path(name)));
}

TEST_F(Win32FilesTest, ListsOnlyFilesInAscendingNameOrder) {
  for (const char* name : {"b.med", "7_a.med", "12_a.med", "a.med"}) Write(name, "");
  fs_.CreateFolder(Path("backup"));
  EXPECT_TRUE(fs_.ListFiles(Path("backup")).empty());
  std::string names;
  for (const FileEntry& f : fs_.ListFiles(dir_.path())) names += f.name + " ";
  // Names compare character by character, not by number: "12_a" comes before "7_a" because "1"
  // sorts before "7". The folder "backup" is left out.
  EXPECT_EQ(names, "12_a.med 7_a.med a.med b.med ");
  EXPECT_FALSE(fs_.FileExists(Path("backup")));
  EXPECT_FALSE(fs_.FolderExists(Path("a.med")));
  EXPECT_THROW(fs_.ListFiles(Path("missing")), Error);
}

TEST_F(Win32FilesTest, AFolderIsCreatedOneLevelAtATime) {
  EXPECT_THROW(fs_.CreateFolder(Path("missing\\backup")), Error);
  fs_.CreateFolder(Path("missing"));
  fs_.CreateFolder(Path("missing\\backup"));
  EXPECT_TRUE(fs_.FolderExists(Path("missing\\backup")));
  EXPECT_THROW(fs_.CreateFolder(Path("missing")), Error);
}

TEST_F(Win32FilesTest, AFileItsWriterHoldsCannotBeRead) {
  Write("7_held.med", "N 001 02");
  // This writer shares reading, so the refusal comes from the other side: ReadAll does not share
  // writing, which conflicts with the write access already granted here.
  Handle writer(CreateFileW(WidePath(Path("7_held.med")).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.valid());
  try {
    fs_.ReadAll(Path("7_held.med"));
    FAIL() << "read a held file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "file is in use by another process: " + Path("7_held.med"));
  }
  writer.Reset();
  EXPECT_EQ(fs_.ReadAll(Path("7_held.med")), "N 001 02\r\n");
}

TEST_F(Win32FilesTest, DeletingClearsTheReadOnlyAttributeFirst) {
  Write("7_ro.med", "x");
  // Asserted, since without the attribute the removal below would succeed and prove nothing.
  ASSERT_TRUE(SetFileAttributesW(WidePath(Path("7_ro.med")).c_str(), FILE_ATTRIBUTE_READONLY));
  fs_.RemoveFile(Path("7_ro.med"));
  EXPECT_FALSE(fs_.FileExists(Path("7_ro.med")));
  EXPECT_THROW(fs_.RemoveFile(Path("7_ro.med")), Error);
}

TEST_F(Win32FilesTest, ARenameNeverReplacesAFile) {
  Write("7_1.tmp", "new");
  Write("7_1.dat", "old");
  // The first argument is a full path, the second a bare name within the same folder.
  EXPECT_THROW(fs_.RenameFile(Path("7_1.tmp"), "7_1.dat"), Error);
  EXPECT_EQ(fs_.ReadAll(Path("7_1.dat")), "old\r\n");
  EXPECT_TRUE(fs_.FileExists(Path("7_1.tmp")));
  fs_.RenameFile(Path("7_1.tmp"), "7_2.dat");
  EXPECT_EQ(fs_.ReadAll(Path("7_2.dat")), "new\r\n");
  EXPECT_FALSE(fs_.FileExists(Path("7_1.tmp")));
}

// A capture file is claimed by a rename before it is read. One that another process holds open
// without sharing its deletion cannot be claimed: it stays as it is, reported in use, and no
// pass reads it until it is released.
TEST_F(Win32FilesTest, AFileHeldWithoutDeleteSharingCannotBeClaimed) {
  Write("7_held.med", "N 001 02");
  // Renaming needs delete access to the file, and Windows refuses that while a handle is open that
  // lacks FILE_SHARE_DELETE, even one that only reads.
  Handle reader(CreateFileW(WidePath(Path("7_held.med")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.valid());
  try {
    fs_.RenameFile(Path("7_held.med"), "7_held.med.staging");
    FAIL() << "claimed a held file";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "file is in use by another process: " + Path("7_held.med"));
  }
  EXPECT_TRUE(fs_.FileExists(Path("7_held.med")));
  EXPECT_FALSE(fs_.FileExists(Path("7_held.med.staging")));
  reader.Reset();
  fs_.RenameFile(Path("7_held.med"), "7_held.med.staging");
  EXPECT_EQ(fs_.ReadPlacedFile(Path("7_held.med.staging"), 100), "N 001 02\r\n");
}

TEST_F(Win32FilesTest, APlacedFileIsReadUpToItsBound) {
  Write("7_a.med", "N 001 02");
  // The bound is inclusive: 8 characters and CR LF make 10 bytes, which a bound of 10 admits and
  // one of 9 refuses.
  EXPECT_EQ(fs_.ReadPlacedFile(Path("7_a.med"), 10), "N 001 02\r\n");
  try {
    fs_.ReadPlacedFile(Path("7_a.med"), 9);
    FAIL() << "read a file beyond the bound";
  } catch (const RefusedFileError& e) {
    EXPECT_EQ(std::string(e.what()), Path("7_a.med") +
                                         " is 10 bytes long, more than the 9 bytes a pass reads "
                                         "from one file; it is not read");
  }
  // A link in the folder is listed as a link and never read through, where the system makes one
  // (Wine makes none that its listing shows).
  const std::wstring link = WidePath(Path("7_link.med"));
  // Creating a link can fail for want of a privilege, and the link checks are then skipped.
  // INVALID_FILE_ATTRIBUTES has all bits set and so would pass the reparse point test, which is
  // why it is excluded separately.
  if (CreateSymbolicLinkW(link.c_str(), WidePath(Path("7_a.med")).c_str(), 0) &&
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::vector<FileEntry> files = fs_.ListFiles(dir_.path());
    // The link and its target; "7_a.med" sorts first, so the link is at index 1.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].name, "7_link.med");
    EXPECT_EQ(files[1].kind, EntryKind::kLink);
    EXPECT_THROW(fs_.ReadPlacedFile(Path("7_link.med"), 100), RefusedFileError);
  }
}

// An export file is created anew: an entry of its name is removed first by its name, and the
// new file is never opened through what another process put there.
TEST_F(Win32FilesTest, AnExportFileReplacesAnEntryOfItsNameByCreatingANewFile) {
  Write("7_1.tmp", "left behind by a failed pass");
  Write("7_1.tmp", "new");
  EXPECT_EQ(fs_.ReadAll(Path("7_1.tmp")), "new\r\n");
  // A folder of that name is not cleared away: the creation fails and the folder stays.
  fs_.CreateFolder(Path("7_2.tmp"));
  EXPECT_THROW(fs_.CreateTextFile(Path("7_2.tmp")), Error);
  EXPECT_TRUE(fs_.FolderExists(Path("7_2.tmp")));
}

TEST_F(Win32FilesTest, TheIdentityOfAFolderIsTheSameForEverySpelling) {
  const std::string id = fs_.Identity(dir_.path());
  // A trailing separator or a "." component changes the text of the path but not the folder it
  // leads to, so identities can be compared where path strings cannot.
  EXPECT_EQ(fs_.Identity(dir_.path() + "\\"), id);
  EXPECT_EQ(fs_.Identity(dir_.path() + "\\.\\"), id);
  fs_.CreateFolder(Path("backup"));
  EXPECT_NE(fs_.Identity(Path("backup")), id);
  EXPECT_EQ(fs_.Identity(Path("backup\\..")), id);
}

TEST_F(Win32FilesTest, SyncingAFolderNeedsTheFolder) {
  fs_.SyncFolder(dir_.path());
  EXPECT_THROW(fs_.SyncFolder(Path("missing")), Error);
}

}  // namespace
}  // namespace tollaven
