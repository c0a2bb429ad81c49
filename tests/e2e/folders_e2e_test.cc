// The folders below the data folder and the export files in it, against another process that
// puts links where the service writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::Installation;

class FoldersE2ETest : public testing::Test {
 protected:
  void SetUp() override {
    inst.MakeDatabase();
    inst.WriteFile("tollavensvc.ini", testing_support::ReadSourceFile("examples/tollavensvc.ini"));
    fs::create_directories(inst.Path("data"));
  }
  // A capture file of `calls` calls of the site, each with a number of its own.
  void WriteCalls(int site, int calls) {
    std::string capture;
    for (int i = 0; i < calls; ++i) {
      capture += "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " +
                 testing_support::CallNumber(site * 100000 + i) +
                 "\r\n   00 00012 0000 000\r\n&00:05\r\n";
    }
    inst.WriteFile("data/" + std::to_string(site) + "_calls.med", capture);
  }
  // How often each number is in the ".dat" files of the data folder.
  std::map<std::string, int> ExportedNumbers() const {
    std::map<std::string, int> numbers;
    for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".dat")) continue;
      EXPECT_FALSE(entry.is_symlink()) << name << " is delivered through a link";
      const std::string lines = inst.ReadFile("data/" + name);
      for (size_t at = 0; at + 116 <= lines.size(); at += 177)
        ++numbers[lines.substr(at + 106, 10)];
    }
    return numbers;
  }
  std::string EventTexts() const {
    std::string texts;
    for (const auto& e : inst.Events()) texts += e.text + "\n";
    return texts;
  }
  Installation inst;
  testing_support::TempDir outside;
};

// The backup folder and the reject folder are inside the data folder, which other users write:
// a link put in the place of either (to a folder the service must not write) fails the start
// and says so, and nothing is written there nor taken from the data folder.
TEST_F(FoldersE2ETest, ALinkInPlaceOfAFolderBelowTheDataFolderFailsTheStart) {
  for (const char* folder : {"backup", "rejected"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(inst.Path("data"));
    fs::create_directories(inst.Path("data"));
    fs::remove_all(inst.Path("events.jsonl"));
    inst.WriteFile("data/3_a.med", "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 55\r\n");
    fs::create_directory_symlink(outside.path(), inst.Path(std::string("data/") + folder));
    const auto r = inst.Run({"--debug"});
    EXPECT_EQ(r.exit_status, 69);  // a folder that cannot be used
    EXPECT_NE(EventTexts().find(inst.Path(std::string("data/") + folder) +
                                " is a symbolic link in place of a folder; no folder below the "
                                "data folder is reached through a link\r\nProcedure: oSVC_Start"),
              std::string::npos)
        << EventTexts();
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(inst.Exists("data/3_a.med"));
  }
}

// Another process swaps a site's ".tmp" export file for a link to a file of its own while the
// pass writes it. The link is never delivered as a ".dat" and no call goes missing: that site's
// calls stay staged, with an event, and the next pass exports them; every call once in all.
TEST_F(FoldersE2ETest, AnExportFileSwappedForALinkWhileThePassRunsIsNeverDelivered) {
  constexpr int kCalls = 3000;
  for (int site = 1; site <= 3; ++site) WriteCalls(site, kCalls);
  const std::string target = outside.path() + "/kept";
  { std::ofstream(target) << "not the service's\n"; }
  ::chmod(target.c_str(), 0600);

  std::atomic<bool> stop{false};
  std::atomic<bool> swapped{false};
  std::thread swapper([&] {
    while (!stop && !swapped) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(inst.Path("data"), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("2_") || !name.ends_with(".tmp") || entry.is_symlink(ec)) continue;
        if (fs::file_size(entry.path(), ec) == 0) continue;  // not written to yet
        fs::rename(entry.path(), entry.path().string() + ".moved", ec);
        if (ec) continue;
        fs::create_symlink(target, entry.path(), ec);
        swapped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  const auto first = inst.Run({"--debug"});
  stop = true;
  swapper.join();
  if (!swapped) GTEST_SKIP() << "the pass ended before the file could be swapped";
  EXPECT_EQ(first.exit_status, 1) << "the swap is reported";
  EXPECT_NE(EventTexts().find("was replaced by another entry"), std::string::npos) << EventTexts();
  std::ifstream kept(target);
  std::string kept_text;
  std::getline(kept, kept_text);
  EXPECT_EQ(kept_text, "not the service's");
  EXPECT_EQ(fs::file_size(target), 18u);

  const auto second = inst.Run({"--debug"});
  EXPECT_EQ(second.exit_status, 0) << second.out << EventTexts();
  const std::map<std::string, int> numbers = ExportedNumbers();
  EXPECT_EQ(numbers.size(), 3u * kCalls);
  for (const auto& [number, times] : numbers) {
    EXPECT_EQ(times, 1) << number;
    if (times != 1) break;
  }
  std::string left;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) left += name + " ";
  }
  EXPECT_EQ(left, "") << "the link left at the .tmp name is settled by the next pass";
}

}  // namespace
}  // namespace tollaven
