#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/event_log-fake.h"

namespace tollaven::testing_support {

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit by itself in time
  std::string out;
  std::string err;
};

#ifdef TOLLAVEN_SVC_TESTTICK_PATH
// The tests' build of the executable (tests/support/tollavensvc_test_main.cc): its timer ticks
// every TOLLAVEN_TEST_TICK_MS ms, and TOLLAVEN_TEST_KILL_AT kills it at a moment of its work.
inline constexpr const char* kTestTickExecutable = TOLLAVEN_SVC_TESTTICK_PATH;
#endif

// A copy of the built executable in a folder of its own, as an installation would have it. The
// folder is a temporary folder, or a folder of the given name (any bytes but "/") inside one.
class Installation {
 public:
  explicit Installation(const std::string& built_executable = TOLLAVEN_SVC_PATH,
                        const std::string& folder_name = "");
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& relative) const { return folder() + "/" + relative; }
  // The program that Run and Start run: tollavensvc unless UseProgram named another.
  std::string executable() const { return Path(program_); }
  // Copies another built program (tollavencap) beside the first one.
  void AddProgram(const std::string& built_executable, const std::string& name) const;
  // Run and Start run this program of the installation from now on.
  void UseProgram(const std::string& name) { program_ = name; }
  std::string event_log() const { return Path("events.jsonl"); }

  void WriteFile(const std::string& relative, const std::string& content) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The staging database made from the schema file with the sqlite3 command.
  void MakeDatabase(const std::string& relative = "tollaven.dat") const;

  // From now on the executable runs as an unprivileged user (nobody, through setpriv) that owns
  // the installation folder, so that permission bits count. False when that is not possible
  // here; a process that is not root runs as itself.
  bool RunUnprivileged();

  // Runs the executable with the arguments and waits for it (killing it after the timeout).
  // TOLLAVEN_EVENT_LOG points at event_log(); `env` adds or overrides variables.
  RunResult Run(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& env = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Starts the executable in the background; its output goes to files in the folder.
  pid_t Start(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& env = {}) const;
  // Waits for a started process; -1 when it did not end in time (it is then killed).
  static int Wait(pid_t pid, std::chrono::milliseconds timeout);

  // The entries written to event_log() so far.
  std::vector<LoggedEvent> Events() const;
  // Waits until at least `count` entries were written.
  bool WaitForEvents(size_t count, std::chrono::milliseconds timeout) const;

 private:
  pid_t Spawn(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& env, const std::string& out_path,
              const std::string& err_path) const;
  TempDir dir_;
  std::string folder_;
  std::string program_ = "tollavensvc";
  std::vector<std::string> command_prefix_;
};

// A file of the source tree (TOLLAVEN_SOURCE_DIR), read whole.
std::string ReadSourceFile(const std::string& relative);

// The dialled digits that make a test call unique: "55" and the serial in eight digits.
std::string CallNumber(int serial);

// Runs a shell command line; its exit status.
int Shell(const std::string& command);

// A TCP port of the loopback address that is free when this returns (the caller binds it next).
uint16_t FreeLoopbackPort();

// A TCP socket (close-on-exec) connected to `port` of 127.0.0.1, bound first to the loopback
// address `from` when one is given; the caller owns it. -1 when the bind or the connect failed
// (nothing is left open then).
int ConnectToLoopback(uint16_t port, const char* from = nullptr);

}  // namespace tollaven::testing_support
