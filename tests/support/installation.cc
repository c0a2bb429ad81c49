/*
 * Gives each test a temporary folder holding a copy of the built executable, runs that copy there
 * as a child process, and reads back what it leaves behind. Run and Start both go through Spawn,
 * which sets up the environment, the arguments and the output files. Run also waits and collects
 * the output, while Start hands the process id to the caller, who passes it to Wait. The child
 * learns the path of its event log from an environment variable, and Events parses that same file.
 * The free functions at the end serve tests that need a shell, a source file or a loopback socket.
 */
#include "support/installation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tollaven::testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the template has to be a writable string, which then
  // holds the real path.
  std::string templ = (fs::temp_directory_path() / "tollaven-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// folder_ is built from dir_.path(), so dir_ has to be initialized before it.
Installation::Installation(const std::string& built_executable, const std::string& folder_name)
    : folder_(folder_name.empty() ? dir_.path() : dir_.path() + "/" + folder_name) {
  fs::create_directories(folder_);
  fs::copy_file(built_executable, executable());
}

void Installation::AddProgram(const std::string& built_executable, const std::string& name) const {
  fs::copy_file(built_executable, Path(name));
}

void Installation::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Installation::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Installation::Exists(const std::string& relative) const { return fs::exists(Path(relative)); }

void Installation::MakeDatabase(const std::string& relative) const {
  const std::string command =
      "sqlite3 '" + Path(relative) + "' < '" TOLLAVEN_SOURCE_DIR "/schema/tollaven.sql'";
  if (Shell(command) != 0) throw std::runtime_error("could not create the database");
}

// Returns true with nothing changed when the tests do not run as root, and false when the switch
// cannot be made. The chown covers what is in the folder now, so files a root test creates
// afterwards belong to root again.
bool Installation::RunUnprivileged() {
  if (::geteuid() != 0) return true;
  if (Shell("command -v setpriv >/dev/null") != 0) return false;
  if (Shell("chown -R 65534:65534 '" + folder() + "'") != 0) return false;
  command_prefix_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  return true;
}

pid_t Installation::Spawn(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& env,
                          const std::string& out_path, const std::string& err_path) const {
  // Later entries win: the inherited environment, then the event log's path, then the caller's
  // values. An empty value from the caller sets the variable to empty; it does not remove it.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["TOLLAVEN_EVENT_LOG"] = event_log();
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  // The pointers go into the strings of env_strings, so they are taken once that vector is
  // complete; growing it later could move the strings.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // With a prefix, argv[0] is setpriv, which posix_spawnp finds through PATH; without one it is
  // the executable itself.
  std::vector<std::string> args = command_prefix_;
  args.push_back(executable());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start the executable");
  return pid;
}

// Polls until the child ends. A normal end gives its exit status, a signal 128 plus its number
// (SIGKILL, 9, gives 137), and a timeout kills and reaps the child and gives -1. The pid must be a
// child that nobody has waited for yet.
int Installation::Wait(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunResult Installation::Run(const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& env,
                            std::chrono::milliseconds timeout) const {
  // Output goes to files, not pipes, so a child that prints a lot never blocks while Wait is
  // polling. Two runs at once in one installation would share these files.
  const std::string out_path = Path(".run.out");
  const std::string err_path = Path(".run.err");
  RunResult result;
  result.exit_status = Wait(Spawn(arguments, env, out_path, err_path), timeout);
  result.out = ReadFile(".run.out");
  result.err = ReadFile(".run.err");
  fs::remove(out_path);
  fs::remove(err_path);
  return result;
}

pid_t Installation::Start(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& env) const {
  // These names differ from those of Run, so a Run beside a started service does not truncate the
  // service's output.
  return Spawn(arguments, env, Path(".start.out"), Path(".start.err"));
}

namespace {

// Reads the one JSON string that starts at s[i] (the opening quote) in the event log's format.
std::string ReadJsonString(const std::string& s, size_t& i) {
  std::string out;
  ++i;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    // Steps over the backslash and the letter, so for "u" the index is at the first of the four
    // hex digits.
    i += 2;
    switch (e) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        out += static_cast<char>(std::stoi(s.substr(i, 4), nullptr, 16));
        i += 4;
        break;
      default:
        out += e;
    }
  }
  // Leaves the index just past the closing quote.
  ++i;
  return out;
}

int ReadJsonInt(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\": ");
  // The 4 covers the two quotes, the colon and the space: for "id" the number starts 6 characters
  // after the match. The key must be present.
  return std::stoi(line.substr(at + key.size() + 4));
}

}  // namespace

std::vector<LoggedEvent> Installation::Events() const {
  std::vector<LoggedEvent> events;
  std::ifstream in(event_log(), std::ios::binary);
  std::string line;
  // One event is one line; breaks inside a text are escaped, so getline does not split it. A log
  // that does not exist yet gives no events.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    LoggedEvent e;
    e.type = ReadJsonInt(line, "type");
    e.id = ReadJsonInt(line, "id");
    // 8 is the length of the key with its quotes, colon and space, which puts the index on the
    // opening quote.
    size_t at = line.find("\"text\": ") + 8;
    e.text = ReadJsonString(line, at);
    events.push_back(e);
  }
  return events;
}

// The count is of all events since the log began, not of those that arrive during the wait.
bool Installation::WaitForEvents(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Events().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(fs::path(TOLLAVEN_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pads to eight digits, so 42 gives 5500000042; the width stays at ten characters up to serial
// 99999999.
std::string CallNumber(int serial) {
  char text[16];
  std::snprintf(text, sizeof(text), "55%08d", serial);
  return text;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port is left at 0, so bind lets the kernel pick one and getsockname reads it back. The
// socket is closed before returning, so nothing reserves the port for the caller.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t length = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A non-null from chooses the local address the connection comes from. The caller owns the
// returned descriptor; -1 means that no connection was made.
int ConnectToLoopback(uint16_t port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tollaven::testing_support
