#include "capture/capture_file_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "platform/append_file-fake.h"
#include "platform/clock-fake.h"
#include "platform/file_system-fake.h"

namespace tollaven {
namespace {

constexpr const char* kData = "/opt/tollaven/data";
constexpr const char* kRecord1 = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123\r\n";
constexpr const char* kRecord2 =
    "S 002 00 T000124 DN2012  14/02 09:06 00:00:10 0456\r\n   00 00012 0000\r\n&00:05\r\n";
constexpr const char* kRecord3 = "E 003 00 T000124 DN2012  14/02 09:07 00:00:20 0789\r\n";

class CaptureFileWriterTest : public testing::Test {
 protected:
  CaptureFileWriterTest() : files(fs) {
    fs.AddFolder(kData);
    limits.sync_ms = 200;
    limits.quiet_ms = 5000;
    limits.publish_ms = 30000;
    limits.max_file_bytes = 1000;
  }
  CaptureFileWriter& writer() {
    if (!writer_) {
      writer_ = std::make_unique<CaptureFileWriter>(fs, files, clock, kData, 7, limits);
    }
    return *writer_;
  }
  // The files of the data folder by name, with their contents.
  std::map<std::string, std::string> DataFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : fs.files) {
      if (path.rfind(std::string(kData) + "/", 0) == 0) out[path.substr(19)] = content;
    }
    return out;
  }
  // The published files' contents, joined in name order.
  std::string Published() const {
    std::string all;
    for (const auto& [name, content] : DataFiles()) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".med") all += content;
    }
    return all;
  }
  void RunTimersUntil(int64_t end_ms) {
    while (auto next = writer().NextDeadline()) {
      if (*next > end_ms) break;
      now = *next;
      writer().OnTimer(now);
    }
    now = end_ms;
  }

  FakeFileSystem fs;
  FakeAppendFiles files;
  FakeClock clock{LocalDateTime{2026, 12, 22, 9, 5, 7}};
  WriterLimits limits;
  int64_t now = 1000;
  std::unique_ptr<CaptureFileWriter> writer_;
};

TEST_F(CaptureFileWriterTest, AppendsAsReceivedAndPublishesAfterAQuietTimeAtALineEnd) {
  const int64_t t0 = now;
  writer().Write(std::string(kRecord1).substr(0, 10), t0);
  EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{
                             {"7_20261222090507.med.part", std::string(kRecord1).substr(0, 10)}}));
  writer().Write(std::string(kRecord1).substr(10), t0 + 100);
  EXPECT_EQ(writer().NextDeadline(), t0 + 200);  // the sync of the first bytes
  RunTimersUntil(t0 + 300);
  EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med.part"],
            std::string(kRecord1).size());
  RunTimersUntil(t0 + 5099);  // quiet for less than 5 s after the last byte
  EXPECT_TRUE(writer().published().empty());
  RunTimersUntil(t0 + 5100);
  EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{{"7_20261222090507.med", kRecord1}}));
  EXPECT_EQ(writer().NextDeadline(), std::nullopt);  // idle: no timer at all
  // The rename was followed by a sync of the folder.
  EXPECT_EQ(fs.synced_folders.back(), kData);
}

TEST_F(CaptureFileWriterTest, AQuietSourceIsPublishedWhateverItsDataEndsWith) {
  // Printers end a record with fill; a source can also fall silent inside a line. After the
  // quiet time the file is published as it is, and what comes next begins another file.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"line end", kRecord1},
      {"NUL fill", std::string(kRecord1) + std::string(3, '\0')},
      {"form feed", std::string(kRecord1) + "\f"},
      {"blanks and NULs", std::string(kRecord1) + "  \0\0 \f\0"},
      {"inside a line", "N 001 00 DN2011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.files.clear();
    fs.AddFolder(kData);
    writer_.reset();
    writer().Write(c.data, now);
    const int64_t last = now;
    RunTimersUntil(last + 4999);
    EXPECT_TRUE(writer().published().empty());
    RunTimersUntil(last + 5000);
    EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{{"7_20261222090507.med", c.data}}));
    EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med"], c.data.size());
    EXPECT_EQ(writer().NextDeadline(), std::nullopt);
    writer().Write(kRecord3, now);
    EXPECT_EQ(DataFiles().at("7_20261222090507_001.med.part"), kRecord3);
  }
}

TEST_F(CaptureFileWriterTest, AContinuationLineAfterTheQuietTimeBeginsTheNextFile) {
  // As the manual says: a line that continues a record and comes more than the quiet time
  // after the line before it begins the next file, apart from its record; within the quiet
  // time it stays with it.
  const std::string first_line = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123\r\n";
  writer().Write(first_line, now);
  RunTimersUntil(now + 4999);
  writer().Write("   00 00012 0000\r\n", now);
  RunTimersUntil(now + 5000);
  writer().Write("&00:05\r\n", now);
  RunTimersUntil(now + 5000);
  EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{
                             {"7_20261222090507.med", first_line + "   00 00012 0000\r\n"},
                             {"7_20261222090507_001.med", "&00:05\r\n"}}));
}

TEST_F(CaptureFileWriterTest, AnEndedConnectionEndsItsFileAndTheNextOneBeginsANewFile) {
  // The record in flight is cut at every offset: the file ends with the cut bytes and is
  // published at once, and the resent record begins the next file, never glued to the cut.
  const std::string before = std::string(kRecord1) + kRecord2;
  const std::string after = std::string(kRecord2) + kRecord3;
  for (size_t cut = 0; cut <= std::string(kRecord2).size(); cut += 7) {
    SCOPED_TRACE(cut);
    fs.files.clear();
    fs.AddFolder(kData);
    writer_.reset();
    const std::string sent = before.substr(0, std::string(kRecord1).size() + cut);
    writer().Write(sent, now);
    writer().ConnectionEnded(now);
    ASSERT_EQ(writer().published(), std::vector<std::string>{"7_20261222090507.med"});
    EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med"], sent.size());
    writer().Write(after, now + 10);
    writer().ConnectionEnded(now + 10);
    writer().ConnectionEnded(now + 20);  // nothing came in between: nothing more to publish
    EXPECT_EQ(DataFiles(),
              (std::map<std::string, std::string>{{"7_20261222090507.med", sent},
                                                  {"7_20261222090507_001.med", after}}));
  }
}

TEST_F(CaptureFileWriterTest, TheEndOfAConnectionBehindAFailedWriteWaitsForItsBytes) {
  writer().Write(kRecord1, now);
  files.write_limit = static_cast<long long>(std::string(kRecord1).size()) + 5;
  EXPECT_THROW(writer().Write(kRecord2, now), Error);  // 5 bytes of it made it
  // The connection ends and the next one sends, all while the disk is full.
  EXPECT_THROW(writer().ConnectionEnded(now), Error);
  EXPECT_THROW(writer().Write(kRecord3, now), Error);
  EXPECT_TRUE(writer().published().empty());
  files.write_limit = -1;
  writer().Retry(now);
  EXPECT_EQ(writer().pending_bytes(), 0u);
  writer().Close();
  EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{
                             {"7_20261222090507.med", std::string(kRecord1) + kRecord2},
                             {"7_20261222090507_001.med", kRecord3}}));
}

TEST_F(CaptureFileWriterTest, AFileWhosePublicationFailedAtTheEndTakesNoByteOfTheNextConnection) {
  writer().Write("N 001 00 DN20", now);
  files.fail_sync = true;
  EXPECT_THROW(writer().ConnectionEnded(now), Error);
  // The next connection's bytes wait while the cut file cannot be published.
  EXPECT_THROW(writer().Write(kRecord3, now + 1), Error);
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"7_20261222090507.med.part", "N 001 00 DN20"}}));
  files.fail_sync = false;
  writer().Retry(now + 2);
  writer().Close();
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"7_20261222090507.med", "N 001 00 DN20"},
                                                {"7_20261222090507_001.med", kRecord3}}));

  // A failure on quiet: the writer's timer publishes it once the disk works again.
  fs.files.clear();
  fs.AddFolder(kData);
  writer_.reset();
  writer().Write("N 002", now);
  files.fail_sync = true;
  EXPECT_THROW(writer().ConnectionEnded(now), Error);
  files.fail_sync = false;
  RunTimersUntil(now + 1);
  EXPECT_EQ(Published(), "N 002");
}

TEST_F(CaptureFileWriterTest, AnEmptyFileIsNeverPublished) {
  files.write_limit = 0;  // the disk is full from the first byte on
  EXPECT_THROW(writer().Write(kRecord1, now), Error);
  RunTimersUntil(now + 60000);
  EXPECT_THROW(writer().ConnectionEnded(now), Error);
  EXPECT_TRUE(writer().published().empty());
  files.write_limit = -1;
  writer().Retry(now);
  writer().Close();
  EXPECT_EQ(DataFiles(), (std::map<std::string, std::string>{{"7_20261222090507.med", kRecord1}}));

  // A source that ends before its first byte leaves nothing.
  writer_.reset();
  fs.files.clear();
  fs.AddFolder(kData);
  writer().ConnectionEnded(now);
  writer().Close();
  EXPECT_TRUE(DataFiles().empty());
}

TEST_F(CaptureFileWriterTest, ABusySourceIsCutAtTheNextLineThatOpensARecordAfterItsTime) {
  clock.Set({2026, 12, 22, 9, 5, 7});
  writer().Write(kRecord1, now);
  // The record's continuation lines keep coming for 40 s, each a second apart: never quiet.
  const std::string record2(kRecord2);
  const size_t second_line = record2.find("\r\n") + 2;
  for (int i = 0; i < 40; ++i) {
    RunTimersUntil(now + 1000);
    writer().Write(i == 0 ? record2.substr(0, second_line) : "   00 00012 0000\r\n", now);
  }
  EXPECT_TRUE(writer().published().empty()) << "continuation lines never start a new file";
  clock.Set({2026, 12, 22, 9, 5, 48});
  // Then a record: the file is cut right in front of it, inside this one write.
  writer().Write(std::string("&00:05\r\n") + kRecord3, now);
  ASSERT_EQ(writer().published(), std::vector<std::string>{"7_20261222090507.med"});
  const auto data = DataFiles();
  const std::string first = data.at("7_20261222090507.med");
  EXPECT_EQ(first.substr(first.size() - 8), "&00:05\r\n");
  EXPECT_EQ(data.at("7_20261222090548.med.part"), kRecord3);
  // A published file was synced whole before its rename.
  EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med"], first.size());
}

TEST_F(CaptureFileWriterTest, NoRecordIsSplitWhateverTheChunksAndTimes) {
  // Records cut into chunks at every offset, with the file always due: every published file
  // begins with a record's first line, and the files together are the stream.
  limits.publish_ms = 1;
  const std::string stream = std::string(kRecord1) + kRecord2 + kRecord3 + kRecord2 + kRecord1;
  for (size_t chunk = 1; chunk <= 13; chunk += 3) {
    fs.files.clear();
    writer_.reset();
    for (size_t at = 0; at < stream.size(); at += chunk) {
      writer().Write(std::string_view(stream).substr(at, chunk), now);
      now += 7;
      writer().OnTimer(now);
    }
    writer().Close();
    EXPECT_EQ(Published(), stream) << chunk;
    for (const auto& [name, content] : DataFiles()) {
      EXPECT_TRUE(OpensRecord(content[0])) << name << " chunk " << chunk;
      EXPECT_NE(name.substr(name.size() - 5), ".part");
    }
  }
}

TEST_F(CaptureFileWriterTest, AFloodIsCutIntoFilesOfABoundedSize) {
  // 20 kB of records and then 5 kB without a line end: files stay near 1000 bytes (cut at a
  // record), and the part without records is cut at twice that.
  std::string stream;
  while (stream.size() < 20000) stream += kRecord1;
  const std::string garbage(5000, 'x');
  for (size_t at = 0; at < stream.size(); at += 4096) {
    writer().Write(std::string_view(stream).substr(at, 4096), now);
  }
  writer().Write(garbage, now);
  writer().Close();
  for (const auto& [name, content] : DataFiles()) {
    EXPECT_LE(content.size(), 2000u) << name;
  }
  std::string all;
  for (const auto& [name, content] : DataFiles()) all += content;
  EXPECT_EQ(all, stream + garbage);
  EXPECT_GE(DataFiles().size(), 20u);
  // Several files in one second: names with a suffix, in the order they were made.
  EXPECT_EQ(DataFiles().begin()->first, "7_20261222090507.med");
  EXPECT_EQ(std::next(DataFiles().begin())->first, "7_20261222090507_001.med");
}

TEST_F(CaptureFileWriterTest, APartFileRemovedOrReplacedIsReportedOnceAndANewFileBegun) {
  constexpr const char* kPart = "/opt/tollaven/data/7_20261222090507.med.part";
  struct Case {
    const char* name;
    bool replace;     // another file put under the name, rather than the file removed
    bool after_sync;  // noticed at the publication rather than at the next sync
  } cases[] = {
      {"removed", false, false},
      {"replaced", true, false},
      {"removed after its sync", false, true},
      {"replaced after its sync", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.files.clear();
    fs.AddFolder(kData);
    writer_.reset();
    std::vector<std::string> reports;
    writer().on_file_lost = [&reports](const std::string& what) { reports.push_back(what); };
    writer().Write(kRecord1, now);
    if (c.after_sync) RunTimersUntil(now + 300);
    if (c.replace) {
      files.PutInstead(kPart, "someone else's");
    } else {
      fs.files.erase(kPart);
    }
    RunTimersUntil(now + 300);
    writer().Write(kRecord3, now);
    RunTimersUntil(now + 10000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::string(kPart) +
                              " was removed or replaced by someone else before it was published: "
                              "the 52 bytes written to it are lost; the next bytes begin a new "
                              "file");
    std::map<std::string, std::string> expected = {{"7_20261222090507_001.med", kRecord3}};
    if (c.replace) expected["7_20261222090507.med.part"] = "someone else's";
    EXPECT_EQ(DataFiles(), expected);
  }

  // Gone between a failed publication and the next try: forgotten as well, not a wedge.
  fs.files.clear();
  fs.AddFolder(kData);
  writer_.reset();
  int reports = 0;
  writer().on_file_lost = [&reports](const std::string&) { ++reports; };
  writer().Write(kRecord1, now);
  files.fail_rename = true;
  EXPECT_THROW(writer().ConnectionEnded(now), Error);
  files.fail_rename = false;
  fs.files.erase(kPart);
  writer().Retry(now);
  EXPECT_EQ(reports, 1);
  writer().Write(kRecord3, now);
  writer().Close();
  EXPECT_EQ(Published(), kRecord3);
}

TEST_F(CaptureFileWriterTest, ANameTheServiceTookIsNeverGivenAgain) {
  // Files of one second: the service takes the first while the second waits; the third must
  // still sort after the second.
  limits.quiet_ms = 1;
  for (const char* record : {kRecord1, kRecord3, kRecord1}) {
    writer().Write(record, now);
    RunTimersUntil(now + 10);
    fs.files.erase("/opt/tollaven/data/7_20261222090507.med");
  }
  EXPECT_EQ(writer().published(),
            (std::vector<std::string>{"7_20261222090507.med", "7_20261222090507_001.med",
                                      "7_20261222090507_002.med"}));
}

TEST_F(CaptureFileWriterTest, NeverReplacesAFileAndKeepsNamesInOrderWhenTheClockGoesBack) {
  fs.AddFile("/opt/tollaven/data/7_20261222090507.med", "older");
  // The service has claimed a file of the name that comes next: that name is taken too.
  fs.AddFile("/opt/tollaven/data/7_20261222090507_002.med.staging", "claimed");
  writer().Write(kRecord1, now);
  writer().Close();
  clock.Set({2026, 12, 22, 8, 0, 0});  // set back by an hour
  writer().Write(kRecord3, now);
  writer().Close();
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"7_20261222090507.med", "older"},
                                                {"7_20261222090507_001.med", kRecord1},
                                                {"7_20261222090507_002.med.staging", "claimed"},
                                                {"7_20261222090507_003.med", kRecord3}}));
}

TEST_F(CaptureFileWriterTest, AFailedWriteKeepsTheBytesThatDidNotMakeItForTheRetry) {
  writer().Write(kRecord1, now);
  files.write_limit = static_cast<long long>(std::string(kRecord1).size()) + 5;
  EXPECT_THROW(writer().Write(kRecord2, now), Error);
  EXPECT_EQ(writer().pending_bytes(), std::string(kRecord2).size() - 5);
  EXPECT_THROW(writer().Write(kRecord3, now), Error);  // still full: queued behind
  EXPECT_THROW(writer().Retry(now), Error);
  files.write_limit = -1;
  writer().Retry(now);
  EXPECT_EQ(writer().pending_bytes(), 0u);
  writer().Close();
  EXPECT_EQ(Published(), std::string(kRecord1) + kRecord2 + kRecord3);
}

TEST_F(CaptureFileWriterTest, AFailedSyncPublishesNothingUntilTheSyncWorks) {
  writer().Write(kRecord1, now);
  files.fail_sync = true;
  EXPECT_THROW(RunTimersUntil(now + 6000), Error);
  EXPECT_TRUE(writer().published().empty());
  files.fail_sync = false;
  RunTimersUntil(now + 6000);
  EXPECT_EQ(Published(), kRecord1);
}

TEST_F(CaptureFileWriterTest, ClosePublishesTheCutRecordAndKeepsBytesItCouldNotWrite) {
  writer().Write("N 001 00 DN20", now);
  writer().Close();
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"7_20261222090507.med", "N 001 00 DN20"}}));

  // Bytes that still wait when the writer closes: the file stays a synced ".part" file.
  fs.files.clear();
  fs.AddFolder(kData);
  writer_.reset();
  writer().Write(kRecord1, now);
  files.write_limit = static_cast<long long>(std::string(kRecord1).size());
  EXPECT_THROW(writer().Write(kRecord3, now), Error);
  writer().Close();
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"7_20261222090507.med.part", kRecord1}}));
  EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med.part"],
            std::string(kRecord1).size());
}

TEST_F(CaptureFileWriterTest, LeftoverPartFilesArePublishedAsTheyAreAndEmptyOnesRemoved) {
  fs.AddFile("/opt/tollaven/data/7_20261222090507.med.part", "N 001 00 DN20");
  fs.AddFile("/opt/tollaven/data/12_20261222090000.med.part", "");
  fs.AddFile("/opt/tollaven/data/12_20261222090001.med.part", kRecord1);
  fs.AddFile("/opt/tollaven/data/12_20261222090001.med", "taken");
  fs.AddFile("/opt/tollaven/data/notes.med.part", "not a capture file");
  fs.AddFile("/opt/tollaven/data/7_20261222090508.med", kRecord3);
  fs.AddFile("/opt/tollaven/data/7_20261222090509.med.part", "");
  fs.kinds["/opt/tollaven/data/7_20261222090509.med.part"] = EntryKind::kLink;
  fs.AddFile("/opt/tollaven/data/7_20261222090510.med.part", "");
  fs.kinds["/opt/tollaven/data/7_20261222090510.med.part"] = EntryKind::kOther;
  const LeftoverParts done = PublishLeftoverParts(fs, files, kData);
  EXPECT_EQ(done.published,
            (std::vector<std::string>{"12_20261222090001_001.med", "7_20261222090507.med"}));
  EXPECT_EQ(done.removed, std::vector<std::string>{"12_20261222090000.med.part"});
  EXPECT_EQ(done.removed_not_files,
            (std::vector<std::string>{"7_20261222090509.med.part (a symbolic link)",
                                      "7_20261222090510.med.part (not a file)"}));
  EXPECT_TRUE(done.errors.empty());
  EXPECT_EQ(DataFiles(),
            (std::map<std::string, std::string>{{"12_20261222090001.med", "taken"},
                                                {"12_20261222090001_001.med", kRecord1},
                                                {"7_20261222090507.med", "N 001 00 DN20"},
                                                {"7_20261222090508.med", kRecord3},
                                                {"notes.med.part", "not a capture file"}}));
  EXPECT_EQ(files.synced["/opt/tollaven/data/7_20261222090507.med"], 13u);
  EXPECT_EQ(fs.synced_folders.back(), kData);
}

TEST(LargestMaxFileBytesTest, KeepsEveryFileWithinWhatTheServiceReads) {
  struct Case {
    int64_t largest_read;
    int64_t max_file_bytes;
  } cases[] = {
      {int64_t{256} << 20, int64_t{128} << 20},        // memory unknown
      {int64_t{1} << 30, int64_t{512} << 20},          // 8 GiB of memory
      {(int64_t{1} << 27) + 1000, int64_t{64} << 20},  // whole KiB, rounded down
      {1000, 1024},                                    // never below the smallest setting
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LargestMaxFileBytes(c.largest_read), c.max_file_bytes) << c.largest_read;
    if (c.largest_read >= 2048) {
      EXPECT_LE(2 * LargestMaxFileBytes(c.largest_read), c.largest_read);
    }
  }
}

TEST(OpensRecordTest, EveryLineButBlankAmpersandAndEmptyLinesOpensARecord) {
  for (const char c : std::string("NSXELBA7#z")) EXPECT_TRUE(OpensRecord(c)) << c;
  for (const char c : std::string(" \t&\r\n")) EXPECT_FALSE(OpensRecord(c)) << int{c};
}

}  // namespace
}  // namespace tollaven
