// The crash test of tollavencap: a PBX streams numbered records over TCP and another over a
// pseudo-terminal while the program is killed with SIGKILL at random moments and started again
// at once. Afterwards the published files must hold:
//   - no record twice;
//   - every record the senders wrote, whole in one file, except those in flight at a kill:
//     within one run of the program the records that never arrived are the last ones written
//     before its kill (what sat in the socket's or the terminal's buffer), and at most one
//     record per kill and source is split between two files (the one being read at the kill);
//   - after the last, clean stop no ".part" file is left.
//
//   tollaven_capture_crash_test [--kills N] [--seed S]
// The tests run it with 10 kills; run it with --kills 100 for the figures of a longer run.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using tollaven::testing_support::Installation;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A record counts as in flight at a kill when it was written at most this long before it: the
// program reads what arrives at once, so anything older was in its hands long enough.
constexpr auto kInFlight = 1000ms;

struct Options {
  int kills = 10;
  unsigned seed = 1;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.seed = static_cast<unsigned>(std::random_device()());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--kills") options.kills = std::atoi(argv[i + 1]);
    if (key == "--seed")
      options.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  return options;
}

std::string FirstLine(int serial) {
  char line[96];
  std::snprintf(line, sizeof(line), "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 55%08d\r\n",
                serial % 1000, serial);
  return line;
}

// The lines of a record: its first line and zero to two continuation lines, by its serial.
std::vector<std::string> RecordLines(int serial) {
  std::vector<std::string> lines = {FirstLine(serial)};
  if (serial % 3 >= 1) lines.emplace_back("   00 00012 0000 000 0041612345678901\r\n");
  if (serial % 3 >= 2) lines.emplace_back("&00:05\r\n");
  return lines;
}

std::string Record(int serial) {
  std::string out;
  for (const std::string& line : RecordLines(serial)) out += line;
  return out;
}

// What one sender wrote: each record's serial with the run of the program it was written to.
struct Sent {
  std::mutex mutex;
  std::vector<std::pair<int, int>> records;   // serial, run
  std::map<int, Steady::time_point> sent_at;  // serial -> when it was written
};

// When each run was killed.
std::mutex g_kill_lock;
std::map<int, Steady::time_point> g_killed_at;

// The run of the program the senders write to. A burst is written under the lock, and the
// killer holds it from the kill to the count of the next run, so that every record is counted
// with the run whose kill it saw, or with the one after.
std::mutex g_send_lock;
std::atomic<int> g_run{0};
// While no run holds the serial port (from a kill until the next run has opened it), what the
// PBX prints goes nowhere, as on a real line: such records count with this run number.
constexpr int kDown = -1;
std::atomic<bool> g_port_down{true};
std::atomic<bool> g_stop{false};

void Pause(std::mt19937& random) {
  if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 8));
}

void SendOverTcp(uint16_t port, Sent& sent, unsigned seed) {
  std::mt19937 random(seed);
  int serial = 1;
  int fd = -1;
  int connection_run = 0;  // every record of a connection goes to the run that accepted it
  while (!g_stop) {
    if (fd < 0) {
      connection_run = g_run;
      fd = tollaven::testing_support::ConnectToLoopback(port);
      if (fd < 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (g_run != connection_run) {  // made to a run that was killed meanwhile
        ::close(fd);
        fd = -1;
        continue;
      }
    }
    const int count = 1 + static_cast<int>(random() % 20);
    std::string burst;
    for (int i = 0; i < count; ++i) burst += Record(serial + i);
    size_t at = 0;
    {
      std::lock_guard<std::mutex> send_lock(g_send_lock);
      const int run = connection_run;
      while (at < burst.size()) {
        const ssize_t n = ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      // Records of a burst that failed part-way count as written: they were in flight.
      std::lock_guard<std::mutex> lock(sent.mutex);
      const auto now = Steady::now();
      for (int i = 0; i < count; ++i) {
        sent.records.emplace_back(serial + i, run);
        sent.sent_at[serial + i] = now;
      }
    }
    serial += count;
    if (at < burst.size()) {
      ::close(fd);
      fd = -1;
    }
    Pause(random);
  }
  if (fd >= 0) ::close(fd);
}

void SendOverPty(int master, Sent& sent, unsigned seed) {
  std::mt19937 random(seed);
  int serial = 1;
  while (!g_stop) {
    const int count = 1 + static_cast<int>(random() % 10);
    std::string burst;
    for (int i = 0; i < count; ++i) burst += Record(serial + i);
    size_t at = 0;
    while (at < burst.size()) {
      std::unique_lock<std::mutex> send_lock(g_send_lock);
      const int run = g_port_down ? kDown : static_cast<int>(g_run);
      const size_t before = at;
      const ssize_t n = ::write(master, burst.data() + at, burst.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
      // Each record counts with the run during which its last byte went out.
      std::lock_guard<std::mutex> lock(sent.mutex);
      size_t end = 0;
      const auto now = Steady::now();
      for (int i = 0; i < count; ++i) {
        end += Record(serial + i).size();
        if (end > before && end <= at) {
          sent.records.emplace_back(serial + i, run);
          sent.sent_at[serial + i] = now;
        }
      }
      if (n <= 0) {
        // A serial line with flow control: the PBX waits while nobody reads.
        send_lock.unlock();
        std::this_thread::sleep_for(5ms);
      }
    }
    serial += count;
    Pause(random);
  }
}

struct Figures {
  size_t sent = 0;
  size_t whole = 0;
  size_t split = 0;
  size_t missing = 0;
  size_t duplicated = 0;
  size_t most_missing_in_a_run = 0;
  size_t written_while_down = 0;
  size_t lost_while_down = 0;
  std::vector<std::string> errors;
};

// Reads the published files of a site and checks them against what was sent.
Figures Check(const Installation& inst, const std::string& site, Sent& sent, int kills) {
  Figures f;
  std::map<int, int> whole;      // serial -> times found whole
  std::map<int, bool> fragment;  // serial -> some of it found, not whole
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    const std::string name = entry.path().filename();
    if (name.rfind(site + "_", 0) != 0) continue;
    if (!name.ends_with(".med")) {
      f.errors.push_back("left in the data folder: " + name);
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  int previous_serial = 0;  // the record before a fragment without a first line
  for (const std::string& name : names) {
    const std::string content = inst.ReadFile("data/" + name);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
      const size_t end = content.find("\r\n", start);
      const size_t stop = end == std::string::npos ? content.size() : end + 2;
      lines.push_back(content.substr(start, stop - start));
      start = stop;
    }
    size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i];
      int serial = 0;
      if (line.size() == 58 && line[0] == 'N' && line.ends_with("\r\n")) {
        serial = std::atoi(line.substr(48, 8).c_str());
      }
      if (serial > 0 && line == FirstLine(serial)) {
        const std::vector<std::string> expected = RecordLines(serial);
        bool complete = i + expected.size() <= lines.size();
        for (size_t k = 1; complete && k < expected.size(); ++k) {
          complete = lines[i + k] == expected[k];
        }
        if (complete) {
          ++whole[serial];
          i += expected.size();
        } else {
          fragment[serial] = true;
          ++i;
        }
        previous_serial = serial;
        continue;
      }
      // A piece of a record cut by a kill: a first line cut short, or the lines after a
      // first line that went into the file before.
      fragment[line[0] == 'N' ? previous_serial + 1 : previous_serial] = true;
      ++i;
    }
  }

  std::lock_guard<std::mutex> lock(sent.mutex);
  f.sent = sent.records.size();
  std::map<int, std::vector<int>> by_run;  // run -> serials in order
  for (const auto& [serial, run] : sent.records) by_run[run].push_back(serial);
  for (const auto& [serial, count] : whole) {
    if (count > 1) {
      ++f.duplicated;
      f.errors.push_back("record " + std::to_string(serial) + " published " +
                         std::to_string(count) + " times");
    }
  }
  for (const auto& [run, serials] : by_run) {
    if (run == kDown) {
      for (const int serial : serials) {
        ++f.written_while_down;
        if (whole.count(serial) == 0 && fragment.count(serial) == 0) ++f.lost_while_down;
        if (whole.count(serial) > 0) ++f.whole;
      }
      continue;
    }
    // A kill loses one stretch of the stream: what the program had read and not yet written,
    // and what the socket or the terminal held for it. So the records of a run that never
    // arrived are one unbroken stretch, written just before the kill.
    size_t missing_here = 0;
    int first_missing = 0;
    int last_missing = 0;
    for (const int serial : serials) {
      const bool is_whole = whole.count(serial) > 0;
      const bool is_split = !is_whole && fragment.count(serial) > 0;
      if (is_whole) ++f.whole;
      if (is_split) ++f.split;
      if (is_whole || is_split) continue;
      ++f.missing;
      ++missing_here;
      if (first_missing == 0) first_missing = serial;
      if (last_missing != 0 && serial != last_missing + 1 && f.errors.size() < 1000) {
        f.errors.push_back("run " + std::to_string(run) + " lost records " +
                           std::to_string(first_missing) + " and " + std::to_string(serial) +
                           " but not all between");
      }
      last_missing = serial;
    }
    if (first_missing != 0 && run < kills) {
      std::lock_guard<std::mutex> kill_lock(g_kill_lock);
      const auto before_kill = g_killed_at[run] - sent.sent_at[first_missing];
      if (before_kill > kInFlight) {
        f.errors.push_back(
            "run " + std::to_string(run) + " lost record " + std::to_string(first_missing) +
            ", written " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(before_kill).count()) +
            " ms before the kill");
      }
    }
    if (run == kills && missing_here > 0) {
      f.errors.push_back(std::to_string(missing_here) + " records lost in the last run, which " +
                         "ended cleanly: from " + std::to_string(first_missing) + " (the run " +
                         "began at " + std::to_string(serials.front()) + ")");
    }
    f.most_missing_in_a_run = std::max(f.most_missing_in_a_run, missing_here);
  }
  if (f.split > static_cast<size_t>(kills)) {
    f.errors.push_back(std::to_string(f.split) + " records split by " + std::to_string(kills) +
                       " kills");
  }
  return f;
}

void Print(const char* source, const Figures& f) {
  std::printf(
      "  %-4s records sent %zu, whole in one file %zu, split %zu, lost in flight %zu "
      "(at most %zu in one run), duplicated %zu\n",
      source, f.sent, f.whole, f.split, f.missing, f.most_missing_in_a_run, f.duplicated);
  if (f.written_while_down > 0) {
    std::printf("       written while no run held the port %zu, of which lost %zu\n",
                f.written_while_down, f.lost_while_down);
  }
  for (size_t i = 0; i < f.errors.size() && i < 10; ++i) {
    std::printf("    ERROR: %s\n", f.errors[i].c_str());
  }
  if (f.errors.size() > 10) std::printf("    ... %zu errors in all\n", f.errors.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  std::mt19937 random(options.seed);
  std::printf("capture crash test: seed %u, %d kills\n", options.seed, options.kills);

  Installation inst(TOLLAVEN_SVC_PATH);
  inst.AddProgram(TOLLAVEN_CAP_PATH, "tollavencap");
  inst.UseProgram("tollavencap");
  inst.MakeDatabase();
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
  ::close(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const uint16_t port = tollaven::testing_support::FreeLoopbackPort();
  inst.WriteFile("tollavensvc.ini",
                 "[TollavenSvc]\nRegExp1=^N.*$\n[TollavenCapture]\nSyncMilliseconds=50\n"
                 "QuietSeconds=1\nPublishSeconds=1\nMaxFileKilobytes=16\n"
                 "[Source tcp]\nSite=7\nListen=127.0.0.1:" +
                     std::to_string(port) +
                     "\nAllowFrom=127.0.0.1\n[Source pty]\nSite=12\nSerial=" +
                     std::string(::ptsname(master)) + "\n");

  Sent tcp_sent;
  Sent pty_sent;
  std::thread tcp([&] { SendOverTcp(port, tcp_sent, options.seed + 1); });
  std::thread pty([&] { SendOverPty(master, pty_sent, options.seed + 2); });

  // Waits until run `run` has opened the serial port, then counts the PBX's records for it. A
  // start under the sanitizers on a loaded machine can take seconds: records counted for a run
  // before it holds the port would look lost in the middle of its stream.
  const auto wait_for_port = [&inst](int run) {
    for (int i = 0; i < 1500; ++i) {
      int opened = 0;
      for (const tollaven::LoggedEvent& e : inst.Events()) {
        if (e.id == 121 && e.text.rfind("Source pty (site 12) connected", 0) == 0) ++opened;
      }
      if (opened > run) break;
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard<std::mutex> send_lock(g_send_lock);
    g_port_down = false;
  };
  int start_failures = 0;
  for (int kill = 0; kill < options.kills; ++kill) {
    const pid_t pid = inst.Start({"--interactive"});
    wait_for_port(kill);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
    std::lock_guard<std::mutex> send_lock(g_send_lock);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ++start_failures;  // it ended by itself: a failed start
    } else {
      ::kill(pid, SIGKILL);
      std::lock_guard<std::mutex> kill_lock(g_kill_lock);
      g_killed_at[kill] = Steady::now();
      Installation::Wait(pid, 10s);
    }
    ++g_run;
    g_port_down = true;
  }
  const pid_t last = inst.Start({"--interactive"});
  wait_for_port(options.kills);
  std::this_thread::sleep_for(1500ms);
  g_stop = true;
  tcp.join();
  pty.join();
  std::this_thread::sleep_for(2500ms);  // what is still arriving, then quiet
  ::kill(last, SIGTERM);
  const int last_exit = Installation::Wait(last, 10s);
  ::close(master);

  const Figures tcp_figures = Check(inst, "7", tcp_sent, options.kills);
  const Figures pty_figures = Check(inst, "12", pty_sent, options.kills);
  std::printf("  %d kills, %d starts that failed, last run ended with %d\n", options.kills,
              start_failures, last_exit);
  Print("tcp", tcp_figures);
  Print("pty", pty_figures);
  for (const tollaven::LoggedEvent& e : inst.Events()) {
    if (e.id == 123) std::printf("  event 123: %s\n", e.text.c_str());
  }
  const bool ok = tcp_figures.errors.empty() && pty_figures.errors.empty() && start_failures == 0 &&
                  last_exit == 0 && tcp_figures.whole > 0 && pty_figures.whole > 0;
  if (!ok && std::getenv("TOLLAVEN_KEEP_FAILED") != nullptr) {
    fs::copy(inst.folder(), std::getenv("TOLLAVEN_KEEP_FAILED"), fs::copy_options::recursive);
  }
  std::printf("%s\n", ok ? "capture crash test passed" : "capture crash test FAILED");
  return ok ? 0 : 1;
}
