// The soak test, run by hand: the service in its service mode, on the tests' build with a short
// tick, is fed capture files for a while. Its memory must stay flat, every call must be exported
// once, and a SIGTERM during a pass must let the pass finish and end the process cleanly.
//
//   tollaven_soak_test [--seconds 300] [--tick-ms 1000]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using tollaven::testing_support::Installation;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSites[] = {3, 7, 12, 250};
constexpr int kCallsPerFile = 200;
constexpr size_t kNumberAt = 106;
constexpr size_t kNumberLength = 10;

std::string Calls(int first, int count) {
  std::string capture;
  for (int i = first; i < first + count; ++i) {
    if (i % 5 == 0) {  // a multi-part call now and then
      capture += "S 006 00 DN2016  T000125 14/02 11:00 00:02:00 " +
                 tollaven::testing_support::CallNumber(i) +
                 "\r\n   00 00000 0000 000\r\nE 006 00 DN2018  T000125 14/02 11:05 00:01:00\r\n";
    } else {
      capture += "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 " +
                 tollaven::testing_support::CallNumber(i) +
                 "\r\n   00 00012 0000 000\r\n&00:05\r\n";
    }
  }
  return capture;
}

// The resident size now and its peak so far, in kB, from /proc.
struct Memory {
  long rss_kb = -1;
  long peak_kb = -1;
};
Memory MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kb = std::atol(line.c_str() + 6);
  }
  return m;
}

bool HasCaptureFiles(const Installation& inst) {
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    if (entry.path().extension() == ".med") return true;
  }
  return false;
}

// Writes a capture file the safe way: under another name first, then renamed into place.
void Drop(const Installation& inst, const std::string& name, const std::string& content) {
  inst.WriteFile("data/" + name + ".part", content);
  fs::rename(inst.Path("data/" + name + ".part"), inst.Path("data/" + name));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 300;
  int tick_ms = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (key == "--tick-ms") tick_ms = std::atoi(argv[i + 1]);
  }

  Installation inst(tollaven::testing_support::kTestTickExecutable);
  inst.MakeDatabase();
  inst.WriteFile("tollavensvc.ini",
                 tollaven::testing_support::ReadSourceFile("examples/tollavensvc.ini"));
  fs::create_directories(inst.Path("data"));
  const pid_t pid =
      inst.Start({}, {{"TOLLAVEN_TEST_TICK_MS", std::to_string(tick_ms)}, {"NOTIFY_SOCKET", ""}});
  std::printf("soak: %d s, a tick of %d ms, a file of %d calls every 250 ms\n", seconds, tick_ms,
              kCallsPerFile);

  const auto start = Clock::now();
  int serial = 0;
  int files = 0;
  Memory first_minute;
  auto next_sample = start;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    const int site = kSites[files % 4];
    Drop(inst, std::to_string(site) + "_" + std::to_string(files) + ".med",
         Calls(serial, kCallsPerFile));
    serial += kCallsPerFile;
    ++files;
    if (Clock::now() >= next_sample) {
      const Memory m = MemoryOf(pid);
      const auto t = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
      std::printf("  %4lld s: resident %ld kB, peak %ld kB, %d files fed\n",
                  static_cast<long long>(t.count()), m.rss_kb, m.peak_kb, files);
      std::fflush(stdout);
      if (t <= 60s) first_minute = m;
      next_sample += 15s;
    }
    std::this_thread::sleep_for(250ms);
  }
  while (HasCaptureFiles(inst)) std::this_thread::sleep_for(100ms);
  const Memory end = MemoryOf(pid);

  // A last, larger file; SIGTERM once its pass is at work on it.
  const int last_first = serial;
  Drop(inst, "3_last.med", Calls(serial, 100000));
  serial += 100000;
  while (!fs::exists(inst.Path("tollaven.dat-journal"))) std::this_thread::sleep_for(1ms);
  ::kill(pid, SIGTERM);
  const int status = Installation::Wait(pid, 120s);

  std::map<std::string, int> exported;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    if (entry.path().extension() != ".dat") continue;
    const std::string content = inst.ReadFile("data/" + entry.path().filename().string());
    for (size_t at = 0; at + kNumberAt + kNumberLength <= content.size(); at += 177) {
      ++exported[content.substr(at + kNumberAt, kNumberLength)];
    }
  }
  int missing = 0;
  int doubled = 0;
  for (int i = 0; i < serial; ++i) {
    const auto it = exported.find(tollaven::testing_support::CallNumber(i));
    const int lines = i % 5 == 0 ? 2 : 1;  // a multi-part call has a line per leg
    if (it == exported.end()) {
      ++missing;
    } else if (it->second > lines) {
      ++doubled;
    }
  }
  int errors = 0;
  for (const auto& e : inst.Events()) errors += e.id == 109 ? 1 : 0;
  const bool last_done = !fs::exists(inst.Path("data/3_last.med")) &&
                         exported.count(tollaven::testing_support::CallNumber(last_first)) == 1;

  std::printf(
      "peak resident size: %ld kB in the first minute, %ld kB at the end "
      "(resident %ld kB then %ld kB)\n",
      first_minute.peak_kb, end.peak_kb, first_minute.rss_kb, end.rss_kb);
  std::printf(
      "calls fed: %d in %d files; missing %d, exported more than once %d; events 109: "
      "%d\n",
      serial, files + 1, missing, doubled, errors);
  std::printf("SIGTERM during the last pass: exit status %d, the pass %s\n", status,
              last_done ? "finished" : "did not finish");
  // Flat: the peak at the end within a quarter (and 16 MB) of the peak of the first minute.
  const bool flat = end.peak_kb <= first_minute.peak_kb + first_minute.peak_kb / 4 + 16384;
  const bool passed = flat && missing == 0 && doubled == 0 && status == 0 && last_done;
  std::printf("%s\n", passed ? "PASSED" : "FAILED");
  return passed ? 0 : 1;
}
