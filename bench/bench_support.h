#pragma once

// What the benchmarks share: the records they generate, the staging database they start from,
// and their measures of time and memory.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The statements the benchmarks send are the passes' own.
#include "platform/database.h"
#include "platform/event_log.h"
#include "staging/staging_statements.h"

namespace tollaven::bench {

using Steady = std::chrono::steady_clock;

// The record pattern of the example INI: RegExp1, RegExp2 and RegExp3 joined with CR LF.
inline constexpr const char* kRecordPattern =
    "^[NSXELBA] \\d{3} \\d{2} .*(?:\r\n[ ]+\\d\\d \\d{5}.*)?(?:\r\n&\\d\\d:\\d\\d.*)?";

// One record as the capture pass stages it: its letter, its trunk and its three lines without
// CR LF and without blanks at either end.
struct Row {
  std::string prefix, trunk, line1, line2, line3;
};

// Which identifiers line 1 carries, and so how the record reads.
enum class Layout {
  kExtensionToTrunk,  // "DN2011  T000123": an outgoing call
  kTrunkToExtension,  // "T000123 DN2012 ": an incoming call
  kTrunkToTrunk,      // "A000123 T000124": a call between trunks
};

// A three-line record of the layout the parser reads; `n` varies the fields (date, time,
// duration, digits, pulses, ring time) from record to record. `trunk` is the trunk's number, at
// most six digits.
Row MakeRecord(int n, char letter, int trunk, Layout layout);

// The text of a capture file holding the rows, each record's lines ended by CR LF and line 2
// indented as the PBX prints it.
std::string CaptureText(const std::vector<Row>& rows);

// Creates the staging database anew from the project's schema. Exits on failure.
void MakeDatabase(const std::string& path);

// The rows of table cdr.
long RowCount(const std::string& path);

// The connection string the service would use for the database file.
std::string ConnectionString(const std::string& db_path);

// Inserts the rows of one capture file of site `site` with `insert` (the pass's insert
// statement, prepared on `database`) in one transaction, as the pass does. Throws the
// database's error.
void InsertInOneTransaction(DatabaseConnection& database, Statement& insert, int32_t site,
                            const std::vector<Row>& rows);

// The kind of file system that holds `folder`, by name ("ext2/3/4", "tmpfs", ...), or its
// magic number.
std::string FileSystemType(const std::string& folder);

double Seconds(Steady::duration d);

// The peak resident memory of this process so far, in KiB.
long PeakKiB();

// Runs `work` in a child process, so that each measurement has a process and a peak memory of
// its own, and returns what it produced with the child's peak in `peak_kib`. `Outcome` is a
// trivially copyable struct with the members `ok` and `peak_kib`; a child that fails or dies
// gives an outcome that is not ok. Exits the benchmark when no child can be made.
template <typename Work>
auto InChild(const Work& work) -> decltype(work()) {
  using Outcome = decltype(work());
  std::fflush(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    Outcome outcome = work();
    outcome.peak_kib = PeakKiB();
    const ssize_t written = ::write(fds[1], &outcome, sizeof outcome);
    std::fflush(nullptr);
    ::_exit(written == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome outcome;
  size_t got = 0;
  while (got < sizeof outcome) {
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&outcome) + got, sizeof outcome - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome.ok = false;
  return outcome;
}

// Counts the entries written to the event log and prints them; a benchmark fails on any.
class CountingLog : public EventLog {
 public:
  void WriteEventLog(int16_t type, int32_t id, const std::string& text) noexcept override;
  int entries = 0;
};

}  // namespace tollaven::bench
