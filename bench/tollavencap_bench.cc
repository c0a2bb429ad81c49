// The capture benchmark: the built tollavencap with one TCP source beside its floor, fed as fast
// as loopback goes (a PBX replaying its buffer after an outage).
//
// The floor is a plain read/write loop in a child process of its own (this program, started
// with --floor): it accepts one connection on loopback, reads it into a buffer of the capture's
// size and writes what it read to a file in the same data folder, doing the capture's durable
// work at its default settings and nothing else: the same bytes to the same disk, each byte
// synced (fdatasync) at the latest SyncMilliseconds (200 ms) after it arrived, a new file every
// 16 MiB whose name is made durable (the folder synced) before its bytes count, and each full
// file synced, renamed to its ".med" name without replacing and the folder synced again, as the
// capture publishes its files at the default MaxFileKilobytes. It leaves out what is the
// capture's own work: the event loop, finding where a record begins, checking that the file
// still has its name, the status. Nor does it flush ahead of its syncs on a second thread, as
// the capture's POSIX files do for a source that delivers megabytes between two syncs: that is
// the capture's own way of doing the same durable work (it adds flushes, never drops a sync).
// When socat is on the PATH it runs as well, writing the same stream into one file with its
// default settings and no sync at all (the bench never needs it).
//
// Each run starts its program anew, sends the same records over a new connection, closes it,
// and is timed from the first byte sent until every byte is in a published file (no ".part"
// file left for the capture and the floor: the last sync and rename included). Every run's
// files are then read back and compared with what was sent, byte for byte, and removed. The
// programs alternate within each round, the one that goes first changing from round to round,
// so that all meet the same load; the bench prints the medians and the spread (the fastest and
// the slowest round) of the throughput, the CPU time and the peak memory of each, the capture
// against its floor, the load, and at the end the CPU the capture uses while idle.
//
// Run on demand (a Release build):
//   build-release/tollaven_cap_bench [--megabytes N] [--rounds N] [--idle-seconds S]
//       [--no-socat] [--folder DIR]
// The installation goes into a new folder below DIR (default: the current folder), so that the
// files land on the disk being measured. Exits with 1 when a run fails or loses, adds or
// reorders a byte, or when the floor publishes fewer files than the capture (fewer syncs and
// renames: no floor), and with 2 when a goal is not met.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/installation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoalPeakMegabytes = 8;
// The capture's default writer settings, which the floor repeats.
constexpr int64_t kSyncMs = 200;
constexpr int64_t kFileBytes = 16 * 1024 * 1024;
// The capture's read size.
constexpr size_t kReadSize = 64 * 1024;
constexpr auto kRunTimeout = 300s;

// --- The floor (the child process) -------------------------------------------------------------

[[noreturn]] void FloorFail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The floor's one file at a time: created, written, synced, published.
class FloorFile {
 public:
  explicit FloorFile(const std::string& folder) : folder_(folder) {
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) FloorFail("could not open the folder");
  }

  // Writes the bytes; a file is published as it reaches 16 MiB, exactly, and the rest goes on
  // in the next (the capture cuts at the first record after that size instead, which makes as
  // many files).
  void Write(const char* data, size_t size, int64_t now_ms) {
    while (size > 0) {
      if (fd_ < 0) Open();
      const size_t part = std::min(size, static_cast<size_t>(kFileBytes - bytes_));
      const ssize_t n = ::write(fd_, data, part);
      if (n < 0) {
        if (errno == EINTR) continue;
        FloorFail("could not write");
      }
      data += n;
      size -= static_cast<size_t>(n);
      bytes_ += n;
      if (!unsynced_since_ms_) unsynced_since_ms_ = now_ms;
      if (bytes_ >= kFileBytes) Publish();
    }
  }
  // The sync that falls due; -1 when nothing waits for one.
  int64_t SyncDueMs() const { return unsynced_since_ms_ ? *unsynced_since_ms_ + kSyncMs : -1; }
  void Sync() {
    if (!unsynced_since_ms_) return;
    if (::fdatasync(fd_) != 0) FloorFail("could not sync");
    unsynced_since_ms_.reset();
  }
  void Publish() {
    if (fd_ < 0) return;
    Sync();
    ::close(fd_);
    fd_ = -1;
    const std::string name = Name();
    const std::string published = name.substr(0, name.size() - std::strlen(".part"));
    if (::renameat2(folder_fd_, name.c_str(), folder_fd_, published.c_str(), RENAME_NOREPLACE) !=
        0) {
      FloorFail("could not rename");
    }
    if (::fsync(folder_fd_) != 0) FloorFail("could not sync the folder");
    ++number_;
  }

 private:
  std::string Name() const {
    char name[64];
    std::snprintf(name, sizeof(name), "floor_%05d.med.part", number_);
    return name;
  }
  void Open() {
    fd_ = ::openat(folder_fd_, Name().c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ < 0) FloorFail("could not create a file");
    // The new name made durable before any byte counts as synced in it.
    if (::fsync(folder_fd_) != 0) FloorFail("could not sync the folder");
    bytes_ = 0;
  }

  std::string folder_;
  int folder_fd_ = -1;
  int fd_ = -1;
  int number_ = 1;
  int64_t bytes_ = 0;
  std::optional<int64_t> unsynced_since_ms_;
};

// Accepts one connection on 127.0.0.1:port and writes what it delivers into files of `folder`
// until it ends. The socket does not block: it is read until it has nothing, then waited for
// until the next sync falls due, as a loop that must keep its syncs without data has to.
int RunFloor(uint16_t port, const std::string& folder) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0) {
    FloorFail("could not listen");
  }
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) FloorFail("could not accept");
  ::close(listener);
  FloorFile file(folder);
  std::vector<char> buffer(kReadSize);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    const int64_t now = MonotonicMs();
    if (n > 0) {
      file.Write(buffer.data(), static_cast<size_t>(n), now);
      if (file.SyncDueMs() >= 0 && now >= file.SyncDueMs()) file.Sync();
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) FloorFail("could not read");
    const int64_t due = file.SyncDueMs();
    if (due >= 0 && now >= due) {
      file.Sync();
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, due < 0 ? -1 : static_cast<int>(due - now)) < 0 && errno != EINTR) {
      FloorFail("could not wait");
    }
  }
  file.Publish();
  // For the bench, after the work: the floor's own peak memory.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) std::printf("peak %ld\n", std::atol(line.c_str() + 6));
  }
  return 0;
}

// --- The runs ----------------------------------------------------------------------------------

// Records as a PBX prints them, about 1 MiB.
std::string MakeBlock() {
  std::string block;
  for (int n = 0; block.size() < (1u << 20); ++n) {
    char line[160];
    std::snprintf(line, sizeof(line),
                  "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 55%08d\r\n"
                  "   00 00012 0000 000 0041612345678901\r\n&00:05\r\n",
                  n % 1000, n);
    block += line;
  }
  return block;
}

enum class Program { kCapture, kFloor, kSocat };
constexpr const char* kProgramNames[] = {"tollavencap", "floor", "socat"};

struct Run {
  bool ok = false;
  std::string error;
  double seconds = 0;      // first byte sent to every byte in published files
  double cpu_seconds = 0;  // the program's user and system time, over its whole life
  long peak_kib = 0;       // the program's peak resident memory
  int files = 0;           // the files it published
};

struct Bench {
  fs::path installation;  // tollavencap and its INI; data/ is every program's data folder
  fs::path data;
  std::string self;  // this program, which runs the floor
  std::string block;
  long megabytes = 0;
};

pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& output) {
  std::vector<char*> argv;
  std::vector<std::string> copies = arguments;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = arguments[0].find('/') == std::string::npos
                          ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The bytes in the published files of the folder, and whether a ".part" file is there.
uintmax_t PublishedBytes(const fs::path& data, bool* part_left) {
  uintmax_t total = 0;
  *part_left = false;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().extension() == ".part") {
      *part_left = true;
      continue;
    }
    std::error_code ignored;
    const uintmax_t size = entry.file_size(ignored);
    if (!ignored) total += size;
  }
  return total;
}

// Whether the files of the folder, in the order of their names, hold exactly `megabytes`
// copies of `block`; the first difference in `error` when not. Counts the files in `count`.
bool SameBytes(const fs::path& data, const std::string& block, long megabytes, int* count,
               std::string* error) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  *count = static_cast<int>(files.size());
  const uintmax_t total = static_cast<uintmax_t>(megabytes) * block.size();
  uintmax_t at = 0;
  std::vector<char> buffer(1 << 20);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<size_t>(in.gcount());
      for (size_t i = 0; i < got;) {
        if (at >= total) {
          *error = "more bytes than were sent, in " + file.filename().string();
          return false;
        }
        const size_t offset = at % block.size();
        const size_t n = std::min(got - i, block.size() - offset);
        if (std::memcmp(buffer.data() + i, block.data() + offset, n) != 0) {
          *error = "bytes differ from what was sent in " + file.filename().string();
          return false;
        }
        i += n;
        at += n;
      }
    }
  }
  if (at != total) {
    *error = std::to_string(total - at) + " bytes missing";
    return false;
  }
  return true;
}

// Sends `megabytes` copies of the block and closes the connection; false when it failed.
bool Send(int fd, const std::string& block, long megabytes) {
  for (long i = 0; i < megabytes; ++i) {
    size_t at = 0;
    while (at < block.size()) {
      const ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        return false;
      }
      at += static_cast<size_t>(n);
    }
  }
  return ::close(fd) == 0;
}

// Waits for the child and takes its CPU time and peak memory; kills it after `patience`.
// `output` is where its output went.
bool Reap(pid_t pid, std::chrono::milliseconds patience, const fs::path& output, Run* run) {
  const auto until = Steady::now() + patience;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (Steady::now() > until) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      run->error = "the program did not end";
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  run->cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run->error = "the program failed (see " + output.string() + ")";
    return false;
  }
  return true;
}

// The peak resident memory of a running program (VmHWM in /proc/<pid>/status), in KiB; 0 when
// it is gone. (The peak that wait4 gives counts the memory of the spawning process as well.)
long PeakKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The peak the floor printed of itself as it ended ("peak <KiB>"), 0 when none.
long PrintedPeakKib(const fs::path& output) {
  std::ifstream in(output);
  std::string word;
  long kib = 0;
  while (in >> word) {
    if (word == "peak") in >> kib;
  }
  return kib;
}

// A program's CPU time so far, in clock ticks (user and system, from /proc/<pid>/stat).
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  std::getline(in, content);
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::atol(field.c_str());
  }
  return ticks;
}

// Connects to the program's port, trying for a while as the program starts.
int Connect(uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    const int fd = tollaven::testing_support::ConnectToLoopback(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

// Writes the capture's INI: one source listening on `port` of loopback, the default writer
// settings.
void WriteCaptureIni(const Bench& bench, uint16_t port) {
  std::ofstream ini(bench.installation / "tollavensvc.ini");
  ini << "[TollavenSvc]\nRegExp1=^N.*$\n[Source replay]\nSite=7\nListen=127.0.0.1:" << port
      << "\nAllowFrom=127.0.0.1\n";
}

pid_t Start(const Bench& bench, Program program, uint16_t port, const fs::path& output) {
  switch (program) {
    case Program::kCapture:
      WriteCaptureIni(bench, port);
      return Spawn({(bench.installation / "tollavencap").string(), "--interactive"}, output);
    case Program::kFloor:
      return Spawn({bench.self, "--floor", std::to_string(port), bench.data.string()}, output);
    case Program::kSocat:
      return Spawn({"socat", "-u", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                    "OPEN:" + (bench.data / "socat.med").string() + ",creat,excl,wronly"},
                   output);
  }
  return -1;
}

void Clear(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator(data)) fs::remove_all(entry.path());
}

// One run of a program: started, fed, timed, stopped, its files checked and removed.
Run RunOnce(const Bench& bench, Program program) {
  Run run;
  Clear(bench.data);
  const uint16_t port = tollaven::testing_support::FreeLoopbackPort();
  const fs::path output = bench.installation / (std::string(kProgramNames[int(program)]) + ".log");
  const pid_t pid = Start(bench, program, port, output);
  if (pid < 0) {
    run.error = "could not start the program";
    return run;
  }
  const int fd = Connect(port);
  if (fd < 0) {
    ::kill(pid, SIGKILL);
    Reap(pid, 10s, output, &run);
    run.error = "could not connect to the program";
    return run;
  }
  const uintmax_t total = static_cast<uintmax_t>(bench.megabytes) * bench.block.size();
  const auto start = Steady::now();
  bool sent = Send(fd, bench.block, bench.megabytes);
  bool part_left = true;
  while (sent && (PublishedBytes(bench.data, &part_left) < total || part_left)) {
    // Sampled while the program works; the capture's and the floor's are read exactly below.
    run.peak_kib = std::max(run.peak_kib, PeakKib(pid));
    if (Steady::now() - start > kRunTimeout) {
      sent = false;
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  run.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (program == Program::kCapture) {
    run.peak_kib = std::max(run.peak_kib, PeakKib(pid));
    ::kill(pid, SIGTERM);  // the others end with the stream
  }
  if (!Reap(pid, 30s, output, &run)) return run;
  if (program == Program::kFloor) run.peak_kib = std::max(run.peak_kib, PrintedPeakKib(output));
  if (!sent) {
    run.error = "not every byte arrived in a published file";
    return run;
  }
  if (!SameBytes(bench.data, bench.block, bench.megabytes, &run.files, &run.error)) return run;
  Clear(bench.data);
  run.ok = true;
  return run;
}

// The CPU the capture uses while its connection stays open and nothing arrives, past the quiet
// time that publishes its last file; in milliseconds, or -1 when the run failed.
double IdleCpuMs(const Bench& bench, int idle_seconds) {
  Clear(bench.data);
  const uint16_t port = tollaven::testing_support::FreeLoopbackPort();
  const fs::path output = bench.installation / "tollavencap-idle.log";
  const pid_t pid = Start(bench, Program::kCapture, port, output);
  if (pid < 0) return -1;
  const int fd = Connect(port);
  Run run;
  if (fd < 0 || ::send(fd, bench.block.data(), bench.block.size(), MSG_NOSIGNAL) <= 0) {
    ::kill(pid, SIGKILL);
    Reap(pid, 10s, output, &run);
    return -1;
  }
  std::this_thread::sleep_for(6s);  // past the quiet time (5 s)
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const long ticks = CpuTicks(pid) - before;
  ::close(fd);
  ::kill(pid, SIGTERM);
  Reap(pid, 30s, output, &run);
  Clear(bench.data);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::istringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  std::vector<double> rate, cpu, peak;  // MiB/s, s, MiB; one per round
  int least_files = 1 << 30;
  int most_files = 0;
};

void PrintRow(const char* name, const Figures& f) {
  const auto [rate_min, rate_max] = std::minmax_element(f.rate.begin(), f.rate.end());
  const auto [cpu_min, cpu_max] = std::minmax_element(f.cpu.begin(), f.cpu.end());
  std::printf("  %-22s %7.1f (%6.1f-%6.1f) %7.2f (%5.2f-%5.2f) %8.1f %6d\n", name, Median(f.rate),
              *rate_min, *rate_max, Median(f.cpu), *cpu_min, *cpu_max,
              *std::max_element(f.peak.begin(), f.peak.end()), f.most_files);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor") {
    return RunFloor(static_cast<uint16_t>(std::atoi(argv[2])), argv[3]);
  }
  Bench bench;
  bench.megabytes = 512;
  int rounds = 5;
  int idle_seconds = 10;
  bool socat = true;
  fs::path parent = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (key == "--no-socat") {
      socat = false;
      continue;
    }
    if (key == "--megabytes") {
      bench.megabytes = std::atol(value);
    } else if (key == "--rounds") {
      rounds = std::atoi(value);
    } else if (key == "--idle-seconds") {
      idle_seconds = std::atoi(value);
    } else if (key == "--folder") {
      parent = value;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--megabytes N] [--rounds N] [--idle-seconds S] [--no-socat] "
                   "[--folder DIR]\n",
                   argv[0]);
      return 1;
    }
    ++i;
  }
  if (bench.megabytes < 1 || rounds < 1) {
    std::fprintf(stderr, "--megabytes and --rounds take a number of at least 1\n");
    return 1;
  }
  socat = socat && OnPath("socat");
  bench.self = fs::canonical("/proc/self/exe").string();
  bench.installation = parent / ("tollavencap-bench-" + std::to_string(::getpid()));
  bench.data = bench.installation / "data";
  fs::create_directories(bench.data);
  fs::copy_file(TOLLAVEN_CAP_PATH, bench.installation / "tollavencap");
  bench.block = MakeBlock();

  std::vector<Program> programs = {Program::kCapture, Program::kFloor};
  if (socat) programs.push_back(Program::kSocat);
  std::vector<Figures> figures(programs.size());
  std::vector<double> ratios;  // the capture's throughput over the floor's, per round
  double load_least = 1e9;
  double load_most = 0;
  for (int round = 0; round < rounds; ++round) {
    double load = 0;
    if (::getloadavg(&load, 1) == 1) {
      load_least = std::min(load_least, load);
      load_most = std::max(load_most, load);
    }
    double rate[3] = {};  // MiB/s of each program this round
    for (size_t k = 0; k < programs.size(); ++k) {
      // The one that goes first changes from round to round.
      const size_t i = (k + static_cast<size_t>(round)) % programs.size();
      const Run run = RunOnce(bench, programs[i]);
      if (!run.ok) {
        std::fprintf(stderr, "round %d, %s: %s\n", round + 1, kProgramNames[int(programs[i])],
                     run.error.c_str());
        return 1;
      }
      rate[i] = static_cast<double>(bench.megabytes) * static_cast<double>(bench.block.size()) /
                (1024.0 * 1024.0) / run.seconds;
      figures[i].rate.push_back(rate[i]);
      figures[i].cpu.push_back(run.cpu_seconds);
      figures[i].peak.push_back(static_cast<double>(run.peak_kib) / 1024.0);
      figures[i].least_files = std::min(figures[i].least_files, run.files);
      figures[i].most_files = std::max(figures[i].most_files, run.files);
    }
    ratios.push_back(rate[0] / rate[1]);
  }
  const double idle_ms = idle_seconds > 0 ? IdleCpuMs(bench, idle_seconds) : 0;
  fs::remove_all(bench.installation);

  const double mib = static_cast<double>(bench.megabytes) *
                     static_cast<double>(bench.block.size()) / (1024.0 * 1024.0);
  std::printf(
      "tollavencap benchmark: one TCP source on loopback, %.0f MiB of records per run, %d "
      "interleaved rounds,\n"
      "files on %s (%s); load %.1f-%.1f on %ld cores\n"
      "medians, spread: the slowest and fastest round; CPU and peak memory: the program's own\n\n",
      mib, rounds, tollaven::bench::FileSystemType(parent.string()).c_str(), parent.c_str(),
      load_least, load_most, ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  %-22s %7s %15s %7s %13s %8s %6s\n", "", "MiB/s", "(spread)", "CPU s", "(spread)",
              "peak MiB", "files");
  const char* row_names[] = {"tollavencap", "floor (read/write)", "socat (no sync)"};
  for (size_t i = 0; i < programs.size(); ++i) PrintRow(row_names[i], figures[i]);

  const double ratio = Median(figures[0].rate) / Median(figures[1].rate);
  const auto [ratio_min, ratio_max] = std::minmax_element(ratios.begin(), ratios.end());
  const double peak = *std::max_element(figures[0].peak.begin(), figures[0].peak.end());
  const bool fast_enough = ratio >= 1.0;
  // The floor publishes a file wherever the capture does (every 16 MiB and at the end); one
  // that publishes fewer makes fewer syncs and renames than the capture, and is no floor.
  const bool honest_floor = figures[1].least_files >= figures[0].most_files;
  const bool small_enough = peak < kGoalPeakMegabytes;
  std::printf(
      "\n  tollavencap against its floor: %.2fx the throughput (rounds %.2f-%.2f), %.2fx "
      "the CPU\n"
      "    goal: at least 1.00x                                      %s\n",
      ratio, *ratio_min, *ratio_max, Median(figures[0].cpu) / Median(figures[1].cpu),
      fast_enough ? "met" : "NOT met");
  if (!honest_floor) {
    std::printf(
        "  the floor published fewer files (%d) than tollavencap (%d): it does less "
        "durable work, a bug of the floor\n",
        figures[1].least_files, figures[0].most_files);
  }
  if (socat) {
    std::printf("  tollavencap against socat: %.2fx the throughput\n",
                Median(figures[0].rate) / Median(figures[2].rate));
  }
  std::printf("  peak memory of tollavencap: %.1f MiB        goal: under %.0f MiB            %s\n",
              peak, kGoalPeakMegabytes, small_enough ? "met" : "NOT met");
  if (idle_seconds > 0) {
    std::printf("  CPU of tollavencap while idle: %.0f ms in %d s    goal: none measurable\n",
                idle_ms, idle_seconds);
  }
  const std::string socat_figure =
      socat ? ", socat " + std::to_string(static_cast<int>(Median(figures[2].rate))) +
                  " MiB/s without syncs"
            : "";
  std::printf(
      "\nsummary: %.0f MiB per run, medians of %d interleaved rounds at load %.1f-%.1f on %ld "
      "cores: tollavencap %.0f MiB/s, floor %.0f MiB/s, %.2fx (rounds %.2f-%.2f)%s; peak %.1f "
      "MiB\n",
      mib, rounds, load_least, load_most, ::sysconf(_SC_NPROCESSORS_ONLN), Median(figures[0].rate),
      Median(figures[1].rate), ratio, *ratio_min, *ratio_max, socat_figure.c_str(), peak);
  if (!honest_floor) return 1;
  return fast_enough && small_enough ? 0 : 2;
}
