// The crash test: the built executable runs "--debug" passes over batches of generated capture
// files and is killed with SIGKILL at random moments of its passes. Once every batch is in and
// the passes have settled, every call must be in the export files exactly once, the lines of a
// multi-part call together: no line missing, none twice. A pass that follows a kill which left
// an export file to be named (its rows deleted, its ".tmp" entered in the ledger) is killed
// early, in the moments in which it names that file (rolls it forward). Passes follow each other
// at once, several in one second, so export and reject files meet names already taken; once
// settled no ".tmp" export file is left.
// The expected lines come from a run of the same batches without kills. Lines are compared with
// the group identifier masked.
//
//   tollaven_crash_test [--kills N] [--seed S] [--calls C]
// The tests run it with about 30 kills; run it with --kills 500 for a longer test.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/crlf_lines.h"
#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using tollaven::LoggedEvent;
using tollaven::testing_support::CrLfLines;
using tollaven::testing_support::Installation;
using Clock = std::chrono::steady_clock;

constexpr int kSites[] = {3, 7, 12, 250};
constexpr int kFilesPerSite = 2;
constexpr size_t kGroupIdAt = 2;
constexpr size_t kGroupIdWidth = 36;

// The number in decimal, filled with zeros on the left to `width` digits.
std::string Pad(int value, size_t width) {
  std::string text = std::to_string(value);
  return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string Masked(std::string line) {
  if (line.size() >= kGroupIdAt + kGroupIdWidth) {
    line.replace(kGroupIdAt, kGroupIdWidth, std::string(kGroupIdWidth, '#'));
  }
  return line;
}

std::string GroupIdOf(const std::string& line) {
  if (line.size() < kGroupIdAt + kGroupIdWidth) return "";
  return Trim(line.substr(kGroupIdAt, kGroupIdWidth));
}

// One generated capture file.
struct CaptureFile {
  std::string name;
  int site = 0;
  std::string content;
};

// Calls of every kind, each with a serial number of its own in its number or duration.
class CorpusWriter {
 public:
  CaptureFile File(const std::string& name, int site, int calls) {
    CaptureFile file;
    file.name = name;
    file.site = site;
    for (int i = 0; i < calls; ++i) AddCall(file, i);
    return file;
  }

 private:
  static void Line(CaptureFile& file, const std::string& text) { file.content += text + "\r\n"; }

  void AddCall(CaptureFile& file, int i) {
    const int serial = next_++;
    const std::string trunk = Pad(serial % 4, 2);
    const std::string number = "09" + Pad(serial, 8);
    const std::string long_number = "0041" + Pad(serial, 12);
    const std::string duration =
        Pad(serial / 3600 % 100, 2) + ":" + Pad(serial / 60 % 60, 2) + ":" + Pad(serial % 60, 2);
    switch (i == 0 ? 0 : serial % 8) {
      case 0: {
        const std::string line1 =
            "N 001 00 DN2011  T0001" + trunk + " 14/02 09:05 00:01:30 " + number;
        Line(file, line1);
        Line(file, "   00 00012 0000 000");
        Line(file, "&00:05");
        break;
      }
      case 1:
        Line(file, "N 002 00 T0001" + trunk + " DN2012  14/02 09:10 00:02:00");
        Line(file, "   00 00000 0000 000 " + long_number);
        Line(file, "&00:12");
        break;
      case 2:  // an account code for the call that follows it on its trunk
        Line(file, "A 003 00 DN2011  T0001" + trunk + " 14/02 09:20 4711");
        Line(file, "N 003 00 DN2011  T0001" + trunk + " 14/02 09:20 00:00:40 " + number);
        Line(file, "   00 00002 0000 000");
        break;
      case 3:  // no trunk, and no number of its own
        Line(file, "L 004 00 DN2013  DN2014  14/02 10:00 " + duration);
        break;
      case 4:
        Line(file, "B 005 00 T0001" + trunk + " DN2015  14/02 10:05 00:00:00");
        Line(file, "   00 00000 0000 000 " + long_number);
        break;
      case 5:  // a call of three legs on a trunk
        Line(file, "S 006 00 T0001" + trunk + " DN2016  14/02 11:00 00:02:00");
        Line(file, "   00 00000 0000 000 " + long_number);
        Line(file, "&00:20");
        Line(file, "X 006 00 T0001" + trunk + " DN2017  14/02 11:02 00:03:00");
        Line(file, "   00 00000 0000 000");
        Line(file, "E 006 00 T0001" + trunk + " DN2018  14/02 11:05 00:01:00");
        Line(file, "   00 00000 0000 000");
        break;
      case 6:  // legs after a call from an extension
        Line(file, "S 008 00 DN3001  T0002" + trunk + " 14/02 13:00 00:01:00 " + number);
        Line(file, "   00 00001 0000 000");
        Line(file, "X 008 00 DN3002  T0002" + trunk + " 14/02 13:04");
        Line(file, "   00 00002 0000 000");
        Line(file, "E 008 00 DN3003  T0002" + trunk + " 14/02 13:06 00:00:10");
        Line(file, "   00 00001 0000 000");
        break;
      default:  // malformed: a leg without its call, a stop, a letter of no kind, no record
        Line(file, "X 009 00 DN3002  T0001" + trunk + " 14/02 13:04");
        Line(file, "N 010 00 DN2011");
        Line(file, "n 011 00 DN2011  T0001" + trunk + " 14/02 09:30 00:00:10 " + number);
        Line(file, "not a record " + number);
        break;
    }
  }

  int next_ = 0;
};

using Batch = std::vector<CaptureFile>;

std::vector<Batch> MakeCorpus(int batches, int calls_per_file) {
  CorpusWriter writer;
  std::vector<Batch> corpus(static_cast<size_t>(batches));
  for (int b = 0; b < batches; ++b) {
    for (const int site : kSites) {
      for (int k = 0; k < kFilesPerSite; ++k) {
        corpus[static_cast<size_t>(b)].push_back(
            writer.File(std::to_string(site) + "_b" + Pad(b, 3) + "_" + std::to_string(k) + ".med",
                        site, calls_per_file));
      }
    }
  }
  return corpus;
}

// The staged rows as the service left them (a hot journal of a killed pass is rolled back).
struct StagedRow {
  int64_t site = 0;
  std::string prefix;
  std::string line1;
};

std::vector<StagedRow> ReadStaged(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT siteid, prefix, line1 FROM cdr ORDER BY rowid", -1, &stmt,
                     nullptr);
  std::vector<StagedRow> rows;
  int rc = SQLITE_ERROR;
  while (stmt != nullptr && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(stmt, 0),
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))});
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error("cannot read the staged rows of " + path);
  return rows;
}

// The ledger's entries of one kind; none when the table is not there yet.
std::set<std::string> ReadLedger(const std::string& path, const std::string& kind) {
  sqlite3* db = nullptr;
  std::set<std::string> names;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM ledger WHERE kind = ?1", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return names;
}

// The data folder as a pass left it.
struct Snapshot {
  std::set<std::string> capture_files;                      // as the capture process named them
  std::set<std::string> claimed_files;                      // claimed by a pass: "....med.staging"
  std::map<std::string, std::vector<std::string>> exports;  // ".dat" files and their lines
  std::set<std::string> partial_exports;                    // ".tmp" files
  std::vector<StagedRow> staged;
  std::set<std::string> capture_entries;  // the ledger's claimed files with committed rows
  std::set<std::string> export_entries;   // the ledger's export files to be named
  // Export files whose rows are deleted and that still wait for their ".dat" name.
  std::set<std::string> to_roll_forward;
};

class Run {
 public:
  Run() {
    inst_.MakeDatabase();
    inst_.WriteFile("tollavensvc.ini",
                    tollaven::testing_support::ReadSourceFile("examples/tollavensvc.ini"));
    fs::create_directories(inst_.Path("data"));
  }

  void Drop(const Batch& batch) const {
    for (const CaptureFile& file : batch) inst_.WriteFile("data/" + file.name, file.content);
  }

  Snapshot Take() const {
    Snapshot s;
    for (const auto& entry : fs::directory_iterator(inst_.Path("data"))) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".med")) s.capture_files.insert(name);
      if (name.ends_with(".med.staging")) s.claimed_files.insert(name);
      if (name.ends_with(".dat")) s.exports[name] = CrLfLines(inst_.ReadFile("data/" + name));
      if (name.ends_with(".tmp")) s.partial_exports.insert(name);
    }
    s.staged = ReadStaged(inst_.Path("tollaven.dat"));
    s.capture_entries = ReadLedger(inst_.Path("tollaven.dat"), "capture");
    s.export_entries = ReadLedger(inst_.Path("tollaven.dat"), "export");
    for (const std::string& name : s.export_entries) {
      if (s.partial_exports.count(name) != 0) s.to_roll_forward.insert(name);
    }
    return s;
  }

  bool HasCaptureFiles() const {
    for (const auto& entry : fs::directory_iterator(inst_.Path("data"))) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".med") || name.ends_with(".med.staging")) return true;
    }
    return false;
  }

  struct PassResult {
    bool killed = false;
    int exit_status = 0;
    double seconds = 0;
    std::string summary;
  };

  // One "--debug" pass, killed after `kill_after` unless it ends before. Passes follow each
  // other at once, several in one second: a file whose name is taken takes the next free one.
  PassResult Pass(std::chrono::microseconds kill_after = std::chrono::microseconds::max()) {
    PassResult result;
    const auto start = Clock::now();
    const pid_t pid = inst_.Start({"--debug"});
    const bool will_kill = kill_after != std::chrono::microseconds::max();
    const auto deadline = will_kill ? start + kill_after : start + std::chrono::seconds(120);
    int status = 0;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result.killed) {
      result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result.summary = Trim(inst_.ReadFile(".start.out"));
      while (!result.summary.empty() && result.summary.back() == '\n') result.summary.pop_back();
    }
    return result;
  }

  const Installation& installation() const { return inst_; }

 private:
  Installation inst_;
};

bool ChangesNothing(const std::string& summary) {
  return summary.starts_with(
      "Pass: 0 capture files read, 0 records staged, 0 lines exported, "
      "0 export files written, 0 rows deleted, ");
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "crash test: %s\n", what.c_str());
  std::exit(1);
}

// Passes without kills until the data folder holds no capture file and a pass changes nothing.
void Settle(Run& run) {
  for (int i = 0; i < 50; ++i) {
    const Run::PassResult r = run.Pass();
    if (r.exit_status != 0) Fail("a pass ended with status " + std::to_string(r.exit_status));
    if (!run.HasCaptureFiles() && ChangesNothing(r.summary)) return;
  }
  Fail("the passes do not settle");
}

struct Options {
  int kills = 30;
  unsigned seed = 0;
  int calls_per_file = 150;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  options.seed = static_cast<unsigned>(std::time(nullptr));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--kills") {
      options.kills = value;
    } else if (key == "--seed") {
      options.seed = static_cast<unsigned>(value);
    } else if (key == "--calls") {
      options.calls_per_file = value;
    } else {
      Fail("unknown option " + key);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // About two kills per batch; a batch is dropped only once the data folder is empty again.
  const int batches = (options.kills + 1) / 2 + 1;
  const std::vector<Batch> corpus = MakeCorpus(batches, options.calls_per_file);
  std::printf("crash test: seed %u, %d batches of %zu capture files, %d calls each\n", options.seed,
              batches, corpus[0].size(), options.calls_per_file);

  // The run without kills gives the expected lines and the duration of a pass.
  std::multiset<std::string> expected;
  std::map<std::string, std::vector<std::string>> expected_calls;  // multi-part, by first line
  std::vector<double> pass_seconds;
  {
    Run reference;
    for (const Batch& batch : corpus) {
      reference.Drop(batch);
      const Run::PassResult r = reference.Pass();
      pass_seconds.push_back(r.seconds);
      if (r.exit_status != 0 || reference.HasCaptureFiles()) Fail("the reference pass failed");
    }
    Settle(reference);
    for (const auto& [name, lines] : reference.Take().exports) {
      std::vector<std::string> call;
      std::string call_id;
      for (const std::string& line : lines) {
        expected.insert(Masked(line));
        const std::string id = GroupIdOf(line);
        if (id != call_id && !call.empty()) {
          expected_calls[call.front()] = call;
          call.clear();
        }
        call_id = id;
        if (!id.empty()) call.push_back(Masked(line));
      }
      if (!call.empty()) expected_calls[call.front()] = call;
    }
    for (const std::string& line : expected) {
      if (expected.count(line) != 1) Fail("two calls of the corpus give the same line");
    }
  }
  std::sort(pass_seconds.begin(), pass_seconds.end());
  const double pass_time = pass_seconds[pass_seconds.size() / 2];
  std::printf("reference run: %zu lines, %zu multi-part calls, median pass %.3f s\n",
              expected.size(), expected_calls.size(), pass_time);

  // The run with kills.
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> moment(0.0, pass_time);
  // The roll-forward comes right after the connection is opened: a pass with files to name is
  // killed within its first moments.
  std::uniform_real_distribution<double> early(0.0, std::min(pass_time, 0.02));
  std::map<std::string, int> kills_by_phase;
  int kills = 0;
  int roll_forward_kills = 0;
  int roll_forward_cut = 0;  // of those, the kills that left a file still to be named
  Run run;
  for (size_t b = 0; b < corpus.size(); ++b) {
    run.Drop(corpus[b]);
    const int batches_left = static_cast<int>(corpus.size() - b);
    int quota = (options.kills - kills + batches_left - 1) / batches_left;
    // Kills the batch did not take go to the next one; the last one takes all that are left.
    const bool last_batch = b + 1 == corpus.size();
    while (run.HasCaptureFiles() || (last_batch && quota > 0)) {
      const Snapshot before = run.Take();
      if (quota <= 0) {
        const Run::PassResult r = run.Pass();
        if (r.exit_status != 0) Fail("a pass ended with status " + std::to_string(r.exit_status));
        continue;
      }
      const bool rolling = !before.to_roll_forward.empty();
      const double seconds = rolling ? early(random) : moment(random);
      const auto at = std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
      const Run::PassResult r = run.Pass(at);
      if (!r.killed) continue;
      ++kills;
      --quota;

      // Where did the kill fall? Read it from what the pass left behind.
      const Snapshot after = run.Take();
      std::string phase;
      std::string what;
      if (rolling) {
        ++roll_forward_kills;
        phase = "a pass with export files to roll forward";
        for (const std::string& name : after.to_roll_forward) {
          what += " " + name;
          if (before.to_roll_forward.count(name) != 0) {
            ++roll_forward_cut;
            phase = "the roll-forward, before it named a file";
          }
        }
      }
      if (phase.empty()) {
        for (const std::string& name : after.to_roll_forward) {
          if (before.to_roll_forward.count(name) != 0) continue;
          phase = "an export file's rows deleted, the file not yet named";
          what += " " + name;
        }
      }
      if (phase.empty()) {
        for (const std::string& name : after.claimed_files) {
          if (after.capture_entries.count(name) == 0) continue;
          phase = "a capture file's rows committed, the file not yet disposed of";
          what += " " + name;
        }
      }
      if (phase.empty()) {
        bool writing = false;
        for (const std::string& name : after.partial_exports) {
          writing = writing || before.partial_exports.count(name) == 0;
        }
        if (!after.claimed_files.empty()) {
          phase = "a capture file claimed, its rows not yet committed";
        } else if (!after.capture_files.empty()) {
          phase = "ingestion, before or between files";
        } else if (writing) {
          phase = "export (writing an export file)";
        } else {
          phase = "export done or not begun";
        }
      }
      ++kills_by_phase[phase];
      std::fprintf(stderr, "kill %d in batch %zu after %.1f ms: %s%s\n", kills, b,
                   static_cast<double>(at.count()) / 1000.0, phase.c_str(), what.c_str());
    }
  }
  Settle(run);

  // Every expected line at least once, more often only as the kills in the windows allow.
  const Snapshot last = run.Take();
  std::map<std::string, int> found;
  size_t lines_found = 0;
  int calls_apart = 0;
  int calls_broken = 0;
  std::set<std::string> ids_seen;
  for (const auto& [name, lines] : last.exports) {
    for (size_t i = 0; i < lines.size(); ++i) {
      ++found[Masked(lines[i])];
      ++lines_found;
      const std::string id = GroupIdOf(lines[i]);
      if (id.empty() || (i > 0 && GroupIdOf(lines[i - 1]) == id)) continue;
      // The first line of a multi-part call: its lines follow it, all of them, in order.
      if (!ids_seen.insert(id).second) ++calls_apart;
      std::vector<std::string> call;
      for (size_t k = i; k < lines.size() && GroupIdOf(lines[k]) == id; ++k) {
        call.push_back(Masked(lines[k]));
      }
      const auto want = expected_calls.find(call.front());
      if (want == expected_calls.end() || want->second != call) ++calls_broken;
    }
  }
  int missing = 0;
  int duplicates = 0;
  int unexpected = 0;
  for (const auto& [line, count] : found) {
    if (expected.count(line) == 0) {
      ++unexpected;
      std::fprintf(stderr, "unexpected line: %s\n", line.c_str());
      continue;
    }
    if (count > 1) {
      duplicates += count - 1;
      std::fprintf(stderr, "exported %d times: %s\n", count, line.c_str());
    }
  }
  for (const std::string& line : expected) {
    if (found.count(line) == 0) {
      ++missing;
      std::fprintf(stderr, "missing line: %s\n", line.c_str());
    }
  }

  std::printf("kills: %d\n", kills);
  for (const auto& [phase, count] : kills_by_phase) {
    std::printf("  %3d in %s\n", count, phase.c_str());
  }
  std::printf("kills in a pass with files to roll forward: %d (%d before it named them)\n",
              roll_forward_kills, roll_forward_cut);
  std::printf(
      "lines expected: %zu\nlines found: %zu\nmissing: %d\nduplicates: %d\n"
      "unexpected lines: %d\nmulti-part calls apart: %d, incomplete or out of order: %d\n"
      "export files left with their .tmp name: %zu\nrows left staged: %zu\n"
      "ledger entries left: %zu\n",
      expected.size(), lines_found, missing, duplicates, unexpected, calls_apart, calls_broken,
      last.partial_exports.size(), last.staged.size(),
      last.capture_entries.size() + last.export_entries.size());
  std::map<std::string, int> errors;
  for (const LoggedEvent& e : run.installation().Events()) {
    if (e.id == 109) ++errors[e.text.substr(0, e.text.find_first_of("0123456789"))];
  }
  for (const auto& [text, count] : errors) {
    std::printf("event 109 %d times: %s...\n", count, text.c_str());
  }
  const bool passed = missing == 0 && duplicates == 0 && unexpected == 0 && calls_apart == 0 &&
                      calls_broken == 0 && last.claimed_files.empty() &&
                      last.export_entries.empty() && last.partial_exports.empty();
  if (!passed && std::getenv("TOLLAVEN_CRASH_KEEP") != nullptr) {
    const std::string keep = std::getenv("TOLLAVEN_CRASH_KEEP");
    fs::copy(run.installation().folder(), keep, fs::copy_options::recursive);
    std::printf("installation kept in %s\n", keep.c_str());
  }
  std::printf("%s\n", passed ? "PASSED" : "FAILED");
  return passed ? 0 : 1;
}
