/*
 * Checks the names both as text and against a folder. The first tests feed tables of stamps and
 * names to the parsers, and one builds capture names and reads them back, so that a change to
 * either side alone shows up. The last two use a fake file system held in memory, where names are
 * planted or renames made to fail, and check both the name returned and the files left behind.
 */
#include "staging/file_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

// Each pair carries one step further or stops short of it: second, minute, hour, day, month, year.
// The February rows cover the leap rule: 2016 and 2024 have a 29th, 2013 has not, 2000 has one as
// it divides by 400, and 2100 has none.
TEST(NextStampTest, CarriesAsAClockDoes) {
  const struct {
    const char* stamp;
    const char* next;
  } cases[] = {
      {"20131222101500", "20131222101501"}, {"20131222101559", "20131222101600"},
      {"20131222105959", "20131222110000"}, {"20131222235959", "20131223000000"},
      {"20130131235959", "20130201000000"}, {"20130228235959", "20130301000000"},
      {"20160228235959", "20160229000000"}, {"20000228235959", "20000229000000"},
      {"21000228235959", "21000301000000"}, {"20131231235959", "20140101000000"},
      {"20261130235959", "20261201000000"}, {"20240228235959", "20240229000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(NextStamp(c.stamp), c.next) << c.stamp;
}

TEST(IsStampTest, TakesFourteenDigitsOfARealTimeOnly) {
  for (const char* stamp : {"20261222090507", "20240229235959", "20000229000000"}) {
    EXPECT_TRUE(IsStamp(stamp)) << stamp;
  }
  // In order: 13 digits, 15 digits, day 32, month 13, 29 February in 2023 and in 2100, hour 24,
  // minute 60, second 60, a letter in the last place, and nothing at all.
  for (const char* other : {"2026122209050", "202612220905070", "20261232090507", "20261322090507",
                            "20230229090507", "21000229090507", "20261222240000", "20261222096000",
                            "20261222090560", "2026122209050x", ""}) {
    EXPECT_FALSE(IsStamp(other)) << other;
  }
}

// The two values around 2147483647 pin the limit, and the row of 23 nines would overflow even 64
// bits if the limit were tested only at the end. The byte A0 must be refused whether `char` is
// signed or not.
TEST(SiteIdOfTest, IsThePartBeforeTheFirstUnderscoreWhenItIsDigitsWithin32Bits) {
  const struct {
    const char* name;
    std::optional<int32_t> site;
  } cases[] = {
      {"7_20131204_a.med", 7},
      {"007_x.med", 7},
      {"0_x.med", 0},
      {"000000000000012_x.med", 12},  // leading zeros count for nothing
      {"2147483647_x.med", 2147483647},
      {"2147483648_x.med", std::nullopt},
      {"99999999999_a.med", std::nullopt},
      {"99999999999999999999999_a.med", std::nullopt},
      {"1x_a.med", std::nullopt},
      {"12a_1.med", std::nullopt},
      {"1.5_a.med", std::nullopt},
      {"1 _a.med", std::nullopt},
      {"0x1F_a.med", std::nullopt},
      {"1e3_a.med", std::nullopt},
      {"_a.med", std::nullopt},
      {"7\xA0_a.med", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteIdOf(c.name), c.site) << c.name;
}

// A name set aside keeps its own name while it is free, and then takes the first free copy's
// number, the suffix after it.
TEST(FreeCopyNameTest, TakesTheFirstFreeCopyUpToTheMostCopies) {
  std::set<std::string> taken;
  const auto is_taken = [&](const std::string& name) { return taken.count(name) > 0; };
  EXPECT_EQ(FreeCopyName(is_taken, "1_a.med"), "1_a.med");
  EXPECT_EQ(FreeCopyName(is_taken, "1_a.med", kRejectSuffix), "1_a.med.rej");
  taken = {"1_a.med", "1_a.med.2", "1_a.med.rej"};
  // Copy 1 is the plain name and copy 2 is in the set, so 3 is the first free.
  EXPECT_EQ(FreeCopyName(is_taken, "1_a.med"), "1_a.med.3");
  // The number stands before the suffix, and the whole name is what is looked up: "1_a.med.2"
  // being taken does not stop "1_a.med.2.rej".
  EXPECT_EQ(FreeCopyName(is_taken, "1_a.med", kRejectSuffix), "1_a.med.2.rej");
  // Takes the plain name and ".2" to ".1000", all thousand that FreeCopyName tries, so the search
  // must end with none.
  for (int n = 1; n <= kMostCopies; ++n) taken.insert(CopyName("1_b.med", n));
  EXPECT_FALSE(FreeCopyName(is_taken, "1_b.med"));
  EXPECT_EQ(WithoutCopyNumber("1_a.med.12"), "1_a.med");
  // Only digits after the last dot are a copy number; ".rej" and a bare dot are left alone.
  EXPECT_EQ(WithoutCopyNumber("1_a.med.rej"), "1_a.med.rej");
  EXPECT_EQ(WithoutCopyNumber("1_a.med."), "1_a.med.");
}

// What the capture program names, a pass takes: the names formed are the names parsed.
TEST(CaptureFileNameTest, TheNamesFormedAreTheNamesAPassTakes) {
  const std::string stem = CaptureStem(7, "20261222090507", 0);
  EXPECT_EQ(stem, "7_20261222090507");
  EXPECT_EQ(CaptureStem(7, "20261222090507", 12), "7_20261222090507_012");
  EXPECT_EQ(CaptureFileName(stem, 0), "7_20261222090507.med");
  EXPECT_EQ(CaptureFileName(stem, 999), "7_20261222090507_999.med");
  // No counter, and the lowest and highest one.
  for (const int n : {0, 1, 999}) {
    const std::string name = CaptureFileName(stem, n);
    EXPECT_TRUE(IsCaptureFileName(name)) << name;
    EXPECT_EQ(SiteIdOf(name), 7) << name;
    EXPECT_EQ(StampOf(name), "20261222090507") << name;
    EXPECT_EQ(PartName(name), name + ".part");
    // The stem is 16 characters long, so substr(16, 4) is the counter, "_001" or "_999", which
    // PartStem must keep.
    EXPECT_EQ(PartStem(PartName(name)), n == 0 ? stem : stem + name.substr(16, 4)) << name;
    EXPECT_EQ(ClaimedName(name), name + ".staging");
    EXPECT_EQ(UnclaimedName(ClaimedName(name)), name);
    // A claimed or unfinished file must not look like a new capture file, or a pass would take it
    // again or too soon.
    EXPECT_FALSE(IsCaptureFileName(ClaimedName(name))) << name;
    EXPECT_FALSE(IsCaptureFileName(PartName(name))) << name;
  }
  const std::string refeed = RefeedName("7", "20261222090507");
  EXPECT_EQ(refeed, "7_refeed_20261222090507.med");
  EXPECT_TRUE(IsCaptureFileName(refeed));
  EXPECT_FALSE(IsCaptureFileName(RefeedTempName(refeed)));
  EXPECT_EQ(RefedName("7_20261222090507.rej"), "7_20261222090507.rej.refed");
  // Each fails one condition: no digit first, no "_", no ".part", no ".med" before it, and nothing
  // before the suffixes.
  for (const char* other : {"x_20261222090507.med.part", "720261222090507.med.part",
                            "7_20261222090507.med", "7_20261222090507.part", ".med.part"}) {
    EXPECT_FALSE(PartStem(other)) << other;
  }
  // In turn: no claim suffix, a rest without "med", a rest that does not begin with a site, and no
  // rest.
  for (const char* other : {"7_a.med", "7_a.staging", "notes.med.staging", ".staging"}) {
    EXPECT_FALSE(UnclaimedName(other)) << other;
  }
  EXPECT_FALSE(StampOf("7_2026122209050x.med"));
  EXPECT_FALSE(StampOf("7.med"));
  EXPECT_TRUE(IsTempName("7_20261222090507.rej.tmp"));
  EXPECT_EQ(WithoutTempSuffix("7_a.med.rej.tmp"), "7_a.med.rej");
  EXPECT_EQ(UnmatchedTextTempName("7_a.med"), "7_a.med.rej.tmp");
}

TEST(ParseStampedNameTest, TakesOnlyTheFormItSpells) {
  // A site may carry a minus sign here, which SiteIdOf refuses for capture files.
  const auto parts = ParseStampedName("-40000_20131222101500.rej.tmp", kRejectTempSuffix);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->site, "-40000");
  EXPECT_EQ(parts->stamp, "20131222101500");
  // Another suffix, a stamp one digit short or long, a site with a letter, no site, "-" in place
  // of "_", a letter in the stamp, a lone minus sign, and no stamp.
  for (const char* other : {"7_20131222101500.dat", "7_2013122210150.tmp", "7_201312221015001.tmp",
                            "x7_20131222101500.tmp", "_20131222101500.tmp", "7-20131222101500.tmp",
                            "7_2013122210150x.tmp", "-_20131222101500.tmp", "notes.tmp"}) {
    EXPECT_FALSE(ParseStampedName(other, kExportTempSuffix)) << other;
  }
  EXPECT_TRUE(ParseStampedName("7_20131222101500.tmp", kExportTempSuffix));
}

// A name taken gives the next second, over a minute's end too; the file taken stays as it was.
TEST(FileNamesTest, ATakenNameGivesTheNextFreeSecond) {
  FakeFileSystem fs;
  fs.AddFile("/data/7_20131222101559.dat", "planted");
  fs.AddFile("/data/7_20131222101600.tmp", "another pass's");
  fs.AddFile("/data/7_20131222101601.dat", "planted");
  // With both suffixes asked for, 10:15:59 and 10:16:01 fall to a ".dat" and 10:16:00 to a ".tmp",
  // so 10:16:02 is the first free second.
  EXPECT_EQ(FreeStamp(fs, "/data/", "7", "20131222101559", {kExportTempSuffix, kExportSuffix}),
            "20131222101602");
  // The same seconds are free for site 8: names are compared whole, site included.
  EXPECT_EQ(FreeStamp(fs, "/data/", "8", "20131222101559", {kExportTempSuffix, kExportSuffix}),
            "20131222101559");

  fs.AddFile("/data/7_20131222101559.tmp", "calls");
  // Only the target's suffix counts in a rename: 10:16:00 has a ".tmp" but no ".dat", so it is
  // free here although FreeStamp passed over it.
  EXPECT_EQ(RenameToFreeName(fs, "/data/7_20131222101559.tmp", "7", "20131222101559", ".dat"),
            "7_20131222101600.dat");
  EXPECT_EQ(fs.files.at("/data/7_20131222101600.dat"), "calls");
  EXPECT_EQ(fs.files.at("/data/7_20131222101559.dat"), "planted");
  EXPECT_EQ(fs.files.at("/data/7_20131222101601.dat"), "planted");
}

// The target stays free after the failed rename, which is how RenameToFreeName knows that the
// cause lies elsewhere and passes the error on instead of trying a day of seconds.
TEST(FileNamesTest, ARenameThatFailsForAnotherCauseFails) {
  FakeFileSystem fs;
  fs.AddFile("/data/7_20131222101500.tmp", "calls");
  fs.unrenamable.insert("/data/7_20131222101500.tmp");
  EXPECT_THROW(RenameToFreeName(fs, "/data/7_20131222101500.tmp", "7", "20131222101500", ".dat"),
               Error);
  EXPECT_EQ(fs.files.count("/data/7_20131222101500.tmp"), 1u);
}

}  // namespace
}  // namespace tollaven
