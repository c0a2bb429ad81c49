// The capture benchmark: the built tollavencap with one TCP source, fed as fast as loopback
// goes (a PBX replaying its buffer after an outage). It prints the throughput into files, the
// memory the process held at its peak, and the CPU it used while idle afterwards, each beside
// its goal. Run by hand:
//
//   build/tollaven_cap_bench [--megabytes N] [--idle-seconds S] [--folder DIR]
//
// The installation goes into a new folder below DIR (default: the current folder), so that the
// files land on the disk being measured.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoalMegabytesPerSecond = 50;
constexpr double kGoalPeakMegabytes = 32;

// The bytes in capture files (published or not) of the folder.
uintmax_t BytesInFiles(const fs::path& data) {
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    std::error_code ignored;
    total += entry.file_size(ignored);
  }
  return total;
}

// A field of /proc/<pid>/status, such as "VmHWM", in kB.
long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// User and system time of the process so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  std::getline(in, content);
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = 512;
  int idle_seconds = 10;
  fs::path parent = fs::current_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--megabytes") megabytes = std::atol(argv[i + 1]);
    if (key == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
    if (key == "--folder") parent = argv[i + 1];
  }
  const fs::path folder = parent / ("tollavencap-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "data");
  fs::copy_file(TOLLAVEN_CAP_PATH, folder / "tollavencap");
  const uint16_t port = tollaven::testing_support::FreeLoopbackPort();
  {
    std::ofstream ini(folder / "tollavensvc.ini");
    ini << "[TollavenSvc]\nRegExp1=^N.*$\n[Source replay]\nSite=7\nListen=127.0.0.1:" << port
        << "\nAllowFrom=127.0.0.1\n";
  }
  // The default writer settings: a sync within 200 ms, a file every 30 s or 16 MiB.
  std::string executable = (folder / "tollavencap").string();
  std::string option = "--interactive";
  char* child_argv[] = {executable.data(), option.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder / "out.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "could not start %s\n", executable.c_str());
    return 1;
  }

  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = tollaven::testing_support::ConnectToLoopback(port);
    if (fd < 0) std::this_thread::sleep_for(50ms);
  }
  if (fd < 0) {
    std::fprintf(stderr, "could not connect to the capture program\n");
    ::kill(pid, SIGKILL);
    return 1;
  }

  // Records as a PBX prints them, about 1 MiB per block.
  std::string block;
  for (int n = 0; block.size() < (1u << 20); ++n) {
    char line[160];
    std::snprintf(line, sizeof(line),
                  "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 55%08d\r\n"
                  "   00 00012 0000 000 0041612345678901\r\n&00:05\r\n",
                  n % 1000, n);
    block += line;
  }
  const uintmax_t total = static_cast<uintmax_t>(megabytes) * block.size();
  const auto start = Steady::now();
  for (long i = 0; i < megabytes; ++i) {
    size_t at = 0;
    while (at < block.size()) {
      const ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        std::fprintf(stderr, "the connection failed\n");
        ::kill(pid, SIGKILL);
        return 1;
      }
      at += static_cast<size_t>(n);
    }
  }
  while (BytesInFiles(folder / "data") < total) std::this_thread::sleep_for(5ms);
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  const double rate = static_cast<double>(total) / (1024.0 * 1024.0) / seconds;
  const long peak_kb = StatusKilobytes(pid, "VmHWM");

  // Idle: the connection stays open and nothing arrives.
  std::this_thread::sleep_for(6s);  // past the quiet time, so that the last file is published
  const long ticks_before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long idle_ticks = CpuTicks(pid) - ticks_before;
  const double idle_ms =
      1000.0 * static_cast<double>(idle_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));

  ::close(fd);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf(
      "tollavencap benchmark: one TCP source on loopback, %ld MiB of records, files in %s\n",
      megabytes, (folder / "data").c_str());
  std::printf("  throughput into files: %.1f MiB/s (%.2f s)      goal: at least %.0f MiB/s\n", rate,
              seconds, kGoalMegabytesPerSecond);
  std::printf("  peak memory (VmHWM):   %.1f MiB                goal: under %.0f MiB\n",
              static_cast<double>(peak_kb) / 1024.0, kGoalPeakMegabytes);
  std::printf("  CPU while idle:        %.0f ms in %d s           goal: none measurable\n", idle_ms,
              idle_seconds);
  fs::remove_all(folder);
  return 0;
}
