// The sources on the real event loop, sockets and pseudo-terminals, in this process: what a PBX
// sends in random bursts and pauses ends up in the published files byte for byte, with no
// record split between two files, across refusals, replacements, losses and returns.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "capture/capture_events.h"
#include "capture/capture_source.h"
#include "platform/append_file-posix.h"
#include "platform/clock-posix.h"
#include "platform/event_log-fake.h"
#include "platform/event_loop-posix.h"
#include "platform/file_system-posix.h"
#include "platform/network-posix.h"
#include "platform/serial_port-posix.h"
#include "support/installation.h"
#include "util/report.h"

namespace tollaven {
namespace {

namespace fs = std::filesystem;
using testing_support::ConnectToLoopback;
using testing_support::TempDir;

// Numbered records of one to three lines, as a PBX prints them.
std::string Records(int first, int count, std::mt19937& random) {
  std::string out;
  for (int n = first; n < first + count; ++n) {
    char line[96];
    // The short number wraps at 1000, but the last eight digits carry n in full, so each record is
    // distinct and a lost, doubled or swapped one changes the bytes. This line is 58 bytes long
    // with its line end, well within the buffer.
    std::snprintf(line, sizeof(line), "N %03d 00 DN2011  T000123 14/02 09:05 00:01:30 55%08d\r\n",
                  n % 1000, n);
    out += line;
    // 0 leaves one line, 1 adds the second, 2 adds both. Neither extra line begins with 'N', which
    // is what lets ExpectNoRecordSplit tell the start of a record from its middle.
    const int extra = static_cast<int>(random() % 3);
    if (extra >= 1) out += "   00 00012 0000 000 0041612345678901\r\n";
    if (extra >= 2) out += "&00:05\r\n";
  }
  return out;
}

// Writes the bytes in bursts of 1 to 400 bytes with pauses of 0 to 15 ms between them.
void SendInBursts(int fd, const std::string& bytes, unsigned seed) {
  // A generator of its own, because this mostly runs on a sender thread, and a fixed seed repeats
  // the same burst sizes.
  std::mt19937 random(seed);
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t burst = std::min<size_t>(1 + random() % 400, bytes.size() - at);
    // write may take less than the burst, so the position moves on by what was really taken. On an
    // error the rest is dropped silently, and the test notices when its awaited byte count never
    // comes.
    const ssize_t n = ::write(fd, bytes.data() + at, burst);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
    // About one burst in three is followed by a pause; the others go out back to back. Reads on
    // the other side can therefore end anywhere in a record or span several.
    if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
  }
}

// A TCP listener on 127.0.0.1, standing in for a PBX's CDR port.
class PbxPort {
 public:
  explicit PbxPort(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a port that was in use a moment ago be bound again, as the client test does with the
    // port it probed.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // A failure is only remembered here; a test that needs a particular port has to check bound().
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd_, 4) == 0;
    // For port 0 the system picks a free port at bind, and only getsockname tells which.
    socklen_t length = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~PbxPort() { ::close(fd_); }
  // The object owns the descriptor and closes it, so a copy would close it twice.
  PbxPort(const PbxPort&) = delete;
  PbxPort& operator=(const PbxPort&) = delete;
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  // Blocks until a client connects, so it belongs on a sender thread. The caller closes the
  // descriptor it gets.
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool bound_ = false;
};

// A lookup answered by the test: at once with the addresses given, or never.
class ScriptedLookup : public PendingLookup {
 public:
  explicit ScriptedLookup(std::optional<std::vector<IpAddress>> answer)
      : fd_(::eventfd(answer ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), answer_(std::move(answer)) {}
  ~ScriptedLookup() override { ::close(fd_); }
  ScriptedLookup(const ScriptedLookup&) = delete;
  ScriptedLookup& operator=(const ScriptedLookup&) = delete;
  NativeHandle Handle() const override { return fd_; }
  std::vector<IpAddress> Addresses() override { return *answer_; }

 private:
  int fd_;
  std::optional<std::vector<IpAddress>> answer_;
};

// The sockets of the system, remembering the port its last listener listens on: a listener
// asked for port 0 listens where the system chose. Names in `names` are answered as given
// (nullopt: never), the others by the system.
class PortKeepingNetwork : public Network {
 public:
  std::map<std::string, std::optional<std::vector<IpAddress>>> names;
  std::unique_ptr<TcpListener> Listen(const IpAddress& address, uint16_t port) override {
    std::unique_ptr<TcpListener> listener = real_.Listen(address, port);
    listening_port_ = listener->LocalPort();
    return listener;
  }
  std::unique_ptr<PendingLookup> Lookup(const std::string& host) override {
    const auto named = names.find(host);
    if (named != names.end()) return std::make_unique<ScriptedLookup>(named->second);
    return real_.Lookup(host);
  }
  std::unique_ptr<PendingConnection> Connect(const IpAddress& address, uint16_t port) override {
    return real_.Connect(address, port);
  }
  uint16_t listening_port() const { return listening_port_; }

 private:
  PosixNetwork real_;
  uint16_t listening_port_ = 0;
};

class CaptureSourceTest : public testing::Test {
 protected:
  CaptureSourceTest() : installed_(&log_) {
    data_ = dir_.path() + "/data";
    fs::create_directory(data_);
    env_.loop = &loop_;
    env_.network = &network_;
    env_.serial_ports = &serial_;
    env_.file_system = &fs_;
    env_.append_files = &files_;
    env_.wall_clock = &clock_;
    context_.env = &env_;
    context_.data_folder = data_;
    context_.limits.sync_ms = 50;
    context_.limits.quiet_ms = 300;
    context_.limits.publish_ms = 200;
    context_.limits.max_file_bytes = 2048;
  }

  std::unique_ptr<CaptureSource> MakeSource(SourceSettings settings) {
    settings.site = 7;
    if (settings.name.empty()) settings.name = "pbx";
    return std::make_unique<CaptureSource>(settings, context_);
  }
  static SourceSettings Listener(const char* allowed = "127.0.0.1") {
    SourceSettings s;
    s.kind = SourceKind::kListen;
    s.listen_address = *ParseIpAddress("127.0.0.1");
    s.port = 0;
    s.allow_from.push_back({*ParseIpAddress(allowed), 32, ""});
    return s;
  }

  // Runs the loop until `done` holds (checked every 20 ms) or 20 s have passed.
  bool RunUntil(const std::function<bool()>& done, int64_t limit_ms = 20000) {
    const int64_t end = loop_.NowMs() + limit_ms;
    bool reached = false;
    // Runs on the loop, which is the test's own thread, so `done` can look at the source's status
    // without a lock. The function captures itself and the locals by reference, which holds
    // because the check that quits starts no further timer. The condition is tested before the
    // time, so one that comes true at the last moment still counts. Outside RunUntil the loop
    // stands still and the source handles no events.
    std::function<void()> check = [&] {
      if (done()) {
        reached = true;
        loop_.Quit();
      } else if (loop_.NowMs() > end) {
        loop_.Quit();
      } else {
        loop_.StartTimer(20, check);
      }
    };
    loop_.StartTimer(0, check);
    loop_.Run(nullptr);
    return reached;
  }

  // The published files in name order, and whether any ".part" is left.
  std::vector<std::pair<std::string, std::string>> Published() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::directory_iterator(data_)) {
      const std::string name = entry.path().filename();
      // The length is tested first because size() - 4 would wrap around for a shorter name.
      if (name.size() < 4 || name.substr(name.size() - 4) != ".med") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      out.emplace_back(name, content.str());
    }
    // A directory is listed in no particular order. PublishedBytes joins the files in name order,
    // so comparing it with what was sent relies on names that sort in the order of publication.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string PublishedBytes() const {
    std::string all;
    for (const auto& [name, content] : Published()) all += content;
    return all;
  }
  // Tests wait for this to turn false, so that no file is still being written when they compare.
  bool PartLeft() const {
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().extension() == ".part") return true;
    }
    return false;
  }
  // Every published file begins with a line that opens a record.
  void ExpectNoRecordSplit() const {
    for (const auto& [name, content] : Published()) {
      // Guards the access to content[0]; a failure leaves this helper but not the test that called
      // it.
      ASSERT_FALSE(content.empty()) << name;
      EXPECT_EQ(content[0], 'N') << name << " begins inside a record";
    }
  }
  int CountEvents(int32_t id) const {
    return static_cast<int>(std::count_if(log_.entries.begin(), log_.entries.end(),
                                          [id](const LoggedEvent& e) { return e.id == id; }));
  }
  // Serves both as the explanation printed with a failed check and as the text searched for parts
  // of a message.
  std::string EventTexts() const {
    std::string all;
    for (const LoggedEvent& e : log_.entries) all += std::to_string(e.id) + ": " + e.text + "\n";
    return all;
  }

  TempDir dir_;
  std::string data_;
  FakeEventLog log_;
  ScopedEventLog installed_;
  PosixEventLoop loop_;
  PortKeepingNetwork network_;
  PosixSerialPorts serial_;
  PosixFileSystem fs_;
  PosixAppendFiles files_;
  PosixUtcClock clock_;
  Env env_;
  CaptureContext context_;
};

TEST_F(CaptureSourceTest, AListenerTakesWhatThePbxSendsByteForByteAcrossItsReconnections) {
  auto source = MakeSource(Listener());
  source->Start();
  std::mt19937 random(1);
  const std::string first = Records(1, 250, random);
  const std::string bytes = first + Records(251, 150, random);
  // Set by the loop's thread once it has seen the first close, so that the second connection
  // comes after it however slow the machine is (one that came before would be a takeover).
  std::atomic<bool> first_closed{false};
  std::thread pbx([&] {
    // The PBX closes its connection and opens a new one half-way.
    int fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
    SendInBursts(fd, first, 2);
    ::close(fd);
    for (int i = 0; i < 1000 && !first_closed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
    SendInBursts(fd, bytes.substr(first.size()), 3);
    ::close(fd);
  });
  const bool done = RunUntil([&] {
    if (CountEvents(kCaptureEventLost) > 0) first_closed = true;
    return PublishedBytes().size() == bytes.size() && !PartLeft();
  });
  pbx.join();
  ASSERT_TRUE(done) << EventTexts();
  EXPECT_EQ(PublishedBytes(), bytes);
  ExpectNoRecordSplit();
  EXPECT_GT(Published().size(), 5u) << "the time and size limits cut the stream into files";
  EXPECT_EQ(source->status().bytes, bytes.size());
  EXPECT_EQ(CountEvents(kCaptureEventConnected), 2);
  EXPECT_EQ(CountEvents(kCaptureEventLost), 2);  // each time the PBX closed
  for (const LoggedEvent& e : log_.entries) {
    if (e.id != kCaptureEventLost) continue;
    // An orderly close is information, not a warning.
    EXPECT_EQ(e.type, kTypeSuccess) << e.text;
    EXPECT_NE(e.text.find("Source pbx (site 7) ended: the connection from 127.0.0.1:"),
              std::string::npos)
        << e.text;
    EXPECT_NE(e.text.find(" was closed by the PBX"), std::string::npos) << e.text;
  }
  source->Stop();
}

TEST_F(CaptureSourceTest, APeerNotInAllowFromIsClosedAtOnceAndReported) {
  auto source = MakeSource(Listener("127.0.0.2"));
  source->Start();
  // A read of one byte returns -1, 0 or 1, so -2 can stand for "not finished yet". Atomic because
  // the stranger's thread writes it while the loop's checks read it.
  std::atomic<int> refused_read{-2};
  std::thread stranger([&] {
    const int fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
    const std::string fake = "N 999 00 DN2011  T000123 14/02 09:05 00:01:30 5599999999\r\n";
    // The listener may close before the bytes go out: whatever write says is fine.
    [[maybe_unused]] const ssize_t written = ::write(fd, fake.data(), fake.size());
    char c;
    refused_read = static_cast<int>(::read(fd, &c, 1));  // 0 (closed) or -1 (reset)
    ::close(fd);
  });
  ASSERT_TRUE(RunUntil([&] { return refused_read != -2; })) << EventTexts();
  stranger.join();
  EXPECT_LE(refused_read, 0);
  ASSERT_EQ(CountEvents(kCaptureEventRefused), 1) << EventTexts();
  EXPECT_NE(EventTexts().find("Source pbx (site 7) refused a connection from 127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(EventTexts().find(": not in AllowFrom"), std::string::npos);

  // The allowed address gets in.
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 5500000001\r\n";
  std::thread pbx([&] {
    const int fd = ConnectToLoopback(network_.listening_port(), "127.0.0.2");
    EXPECT_EQ(::write(fd, call.data(), call.size()), static_cast<ssize_t>(call.size()));
    ::close(fd);
  });
  // Equality also proves that nothing of the refused record 999 was stored.
  ASSERT_TRUE(RunUntil([&] { return PublishedBytes() == call; })) << EventTexts();
  pbx.join();
  EXPECT_EQ(CountEvents(kCaptureEventConnected), 1);
  source->Stop();
}

TEST_F(CaptureSourceTest, ANewConnectionReplacesTheHalfOpenOneAndTheOldOneIsClosed) {
  auto source = MakeSource(Listener());
  source->Start();
  std::mt19937 random(3);
  const std::string before = Records(1, 20, random);
  const std::string after = Records(21, 20, random);
  // The loop is not running yet: the system completes the connection on behalf of the listening
  // socket, and the source takes it up in the next RunUntil.
  const int old_fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(::write(old_fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
  // Makes sure the first connection is established and its bytes are taken before the second
  // arrives to replace it.
  ASSERT_TRUE(RunUntil([&] { return source->status().bytes == before.size(); }));
  // The PBX comes back after a cable fault: the old connection stays half-open.
  const int new_fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
  ASSERT_GE(new_fd, 0);
  // Sent from this thread while the loop stands still, which works because the socket buffers hold
  // it all: 20 records of at most 105 bytes are 2100 bytes.
  SendInBursts(new_fd, after, 4);
  ASSERT_TRUE(RunUntil([&] { return PublishedBytes().size() == before.size() + after.size(); }))
      << EventTexts();
  EXPECT_EQ(PublishedBytes(), before + after);
  ExpectNoRecordSplit();
  char c;
  // Without the close this read would block, since old_fd is still open on this side and no data
  // ever comes back.
  EXPECT_LE(::read(old_fd, &c, 1), 0) << "the replaced connection is closed";
  EXPECT_NE(EventTexts().find("was replaced by a new one from 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(CountEvents(kCaptureEventConnected), 2);
  ::close(old_fd);
  ::close(new_fd);
  source->Stop();
}

TEST_F(CaptureSourceTest, ATakeoverFirstTakesWhatTheOldConnectionStillHolds) {
  auto source = MakeSource(Listener());
  source->Start();
  std::mt19937 random(11);
  std::string sent;
  int old_fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
  ASSERT_GE(old_fd, 0);
  for (int round = 0; round < 10; ++round) {
    const std::string seen = Records(round * 100 + 1, 30, random);
    const std::string held = Records(round * 100 + 31, 30, random);
    ASSERT_EQ(::write(old_fd, seen.data(), seen.size()), static_cast<ssize_t>(seen.size()));
    sent += seen;
    ASSERT_TRUE(RunUntil([&] { return source->status().bytes == sent.size(); })) << EventTexts();
    // While the loop waits, a new connection arrives and then the old one receives more: both
    // are ready in the same round, the listener first.
    const int new_fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
    ASSERT_GE(new_fd, 0);
    ASSERT_EQ(::write(old_fd, held.data(), held.size()), static_cast<ssize_t>(held.size()));
    sent += held;
    ASSERT_TRUE(RunUntil([&] { return source->status().bytes == sent.size(); }, 5000))
        << "round " << round << ": " << EventTexts();
    ::close(old_fd);
    old_fd = new_fd;
  }
  ::close(old_fd);
  ASSERT_TRUE(RunUntil([&] { return PublishedBytes().size() == sent.size() && !PartLeft(); }))
      << EventTexts();
  EXPECT_EQ(PublishedBytes(), sent);
  ExpectNoRecordSplit();
  source->Stop();
}

TEST_F(CaptureSourceTest, AStopTakesWhatTheSystemHoldsForEachSourceBeforeItCloses) {
  // Records the PBXs sent while the loop was busy elsewhere: they are in the socket's and the
  // terminal's buffers when the stop comes, and the stop puts them into the published files.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  SourceSettings serial;
  serial.kind = SourceKind::kSerial;
  serial.device = ::ptsname(master);
  serial.name = "serial";
  auto tty = MakeSource(serial);
  tty->Start();
  ::close(slave);
  ASSERT_EQ(tty->status().state, "connected") << EventTexts();
  auto tcp = MakeSource(Listener());
  tcp->Start();
  const int fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(RunUntil([&] { return tcp->status().state == "connected"; })) << EventTexts();

  std::mt19937 random(12);
  const std::string by_tcp = Records(1, 400, random);   // some 25 KB, within the socket's buffer
  const std::string by_tty = Records(401, 20, random);  // within the terminal's buffer
  ASSERT_EQ(::write(fd, by_tcp.data(), by_tcp.size()), static_cast<ssize_t>(by_tcp.size()));
  ASSERT_EQ(::write(master, by_tty.data(), by_tty.size()), static_cast<ssize_t>(by_tty.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the terminal's line discipline
  tcp->Stop();
  tty->Stop();
  EXPECT_EQ(tcp->status().bytes, by_tcp.size());
  EXPECT_EQ(tty->status().bytes, by_tty.size());
  EXPECT_EQ(PublishedBytes(), by_tcp + by_tty);  // the TCP site's files sort first: same site
  EXPECT_FALSE(PartLeft());
  ::close(fd);
  ::close(master);
}

TEST_F(CaptureSourceTest, AClientWaitsForAPbxThatIsDownAndReconnectsAfterItClosed) {
  uint16_t port = 0;
  {
    PbxPort probe;  // a free port, closed again: nothing listens there now
    port = probe.port();
  }
  SourceSettings settings;
  settings.kind = SourceKind::kConnect;
  settings.host = "127.0.0.1";
  settings.port = port;
  auto source = MakeSource(settings);
  source->Start();
  // Down for 2.5 s: tries at 0 s, 1 s and 3 s; one report only.
  RunUntil([] { return false; }, 2500);
  EXPECT_EQ(CountEvents(kCaptureEventLost), 1) << EventTexts();
  EXPECT_NE(EventTexts().find("Connection refused"), std::string::npos);
  EXPECT_EQ(source->status().state, "retrying");

  // Takes the very port the source has been trying, so its next attempt succeeds without a
  // restart.
  PbxPort pbx(port);
  ASSERT_TRUE(pbx.bound());
  std::mt19937 random(5);
  const std::string first = Records(1, 30, random);
  const std::string second = Records(31, 30, random);
  std::thread sender([&] {
    // Waits here until the source's retry timer fires and it connects.
    int fd = pbx.Accept();
    SendInBursts(fd, first, 6);
    ::close(fd);  // the PBX restarts
    fd = pbx.Accept();
    SendInBursts(fd, second, 7);
    ::close(fd);
  });
  const bool done = RunUntil(
      [&] { return PublishedBytes().size() == first.size() + second.size() && !PartLeft(); });
  sender.join();
  ASSERT_TRUE(done) << EventTexts();
  EXPECT_EQ(PublishedBytes(), first + second);
  ExpectNoRecordSplit();
  EXPECT_EQ(CountEvents(kCaptureEventConnected), 2) << EventTexts();
  source->Stop();
}

TEST_F(CaptureSourceTest, ALookupThatNeverAnswersHoldsUpNeitherTheOtherSourcesNorTheTimers) {
  context_.connect_timeout_ms = 1500;
  network_.names["silent.pbx"] = std::nullopt;
  SourceSettings far;
  far.kind = SourceKind::kConnect;
  far.name = "far";
  far.host = "silent.pbx";
  far.port = 1752;
  auto waiting = MakeSource(far);
  waiting->Start();
  EXPECT_EQ(waiting->status().state, "looking up");
  auto lobby = MakeSource(Listener());
  lobby->Start();
  // A timer of 100 ms standing for the watchdog's pings: each comes on time.
  int64_t last_ping = loop_.NowMs() + 100;
  int64_t longest_gap = 0;
  std::function<void()> ping = [&] {
    longest_gap = std::max(longest_gap, loop_.NowMs() - last_ping);
    last_ping = loop_.NowMs();
    loop_.StartTimer(100, ping);
  };
  loop_.StartTimer(100, ping);
  std::mt19937 random(13);
  const std::string bytes = Records(1, 50, random);
  const int fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
  ASSERT_GE(fd, 0);
  std::thread pbx([&] {
    SendInBursts(fd, bytes, 14);
    ::close(fd);
  });
  const bool published = RunUntil([&] { return PublishedBytes() == bytes; }, 3000);
  pbx.join();
  ASSERT_TRUE(published) << EventTexts();
  // The lookup's time runs out: reported once, and tried again later.
  ASSERT_TRUE(RunUntil([&] { return waiting->status().state == "retrying"; }, 3000));
  EXPECT_NE(EventTexts().find("Source far (site 7) lost: could not resolve silent.pbx: no answer "
                              "within 1 s"),
            std::string::npos)
      << EventTexts();
  EXPECT_LT(longest_gap, 1000);  // a lookup that held the loop would hold it for 1.5 s
  waiting->Stop();
  lobby->Stop();
}

TEST_F(CaptureSourceTest, AClientTriesEveryAddressOfTheNameInTurn) {
  PbxPort pbx;
  ASSERT_TRUE(pbx.bound());
  // The first address refuses (nothing listens on 127.0.0.2 at that port), the second is the
  // PBX's.
  network_.names["pbx.example"] =
      std::vector<IpAddress>{*ParseIpAddress("127.0.0.2"), *ParseIpAddress("127.0.0.1")};
  SourceSettings settings;
  settings.kind = SourceKind::kConnect;
  settings.host = "pbx.example";
  settings.port = pbx.port();
  auto source = MakeSource(settings);
  source->Start();
  const std::string call = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 5500000001\r\n";
  std::thread sender([&] {
    const int fd = pbx.Accept();
    EXPECT_EQ(::write(fd, call.data(), call.size()), static_cast<ssize_t>(call.size()));
    ::close(fd);
  });
  ASSERT_TRUE(RunUntil([&] { return PublishedBytes() == call; }, 5000)) << EventTexts();
  sender.join();
  EXPECT_NE(EventTexts().find("Source pbx (site 7) connected: pbx.example:" +
                              std::to_string(pbx.port()) + " (127.0.0.1:"),
            std::string::npos)
      << EventTexts();
  source->Stop();

  // When every address fails, the report names each one's cause.
  network_.names["pbx.example"] =
      std::vector<IpAddress>{*ParseIpAddress("127.0.0.2"), *ParseIpAddress("127.0.0.3")};
  auto none = MakeSource(settings);
  none->Start();
  ASSERT_TRUE(RunUntil([&] { return none->status().state == "retrying"; }, 5000));
  const std::string port = std::to_string(pbx.port());
  EXPECT_NE(EventTexts().find("lost: could not connect to pbx.example:" + port +
                              " at any of its 2 addresses; could not connect to 127.0.0.2:" + port +
                              ": Connection refused; could not connect to 127.0.0.3:" + port +
                              ": Connection refused"),
            std::string::npos)
      << EventTexts();
  none->Stop();
}

TEST_F(CaptureSourceTest, ASerialPortTakesTheBytesAndComesBackAfterTheDeviceVanished) {
  // The device is a link to a pseudo-terminal, as /dev/serial/by-id links are; when the
  // terminal goes, the link is pointed at a new one, as when an adapter is plugged in again.
  const std::string device = dir_.path() + "/ttyPBX";
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The source opens the terminal's slave side through this link, while the test keeps the master
  // side and plays the PBX on it.
  fs::create_symlink(::ptsname(master), device);
  ::close(slave);
  SourceSettings settings;
  settings.kind = SourceKind::kSerial;
  settings.device = device;
  auto source = MakeSource(settings);
  source->Start();
  // Checked before the loop has run, so the port has to be opened within Start() itself.
  ASSERT_EQ(source->status().state, "connected") << EventTexts();

  std::mt19937 random(8);
  const std::string first = Records(1, 150, random);
  const std::string second = Records(151, 150, random);
  // Writing blocks once the terminal's buffer is full, so it needs a thread of its own while the
  // loop reads.
  std::thread pbx([&] { SendInBursts(master, first, 9); });
  // Everything must be read before the master is closed, as a hang-up can discard bytes still
  // waiting in the terminal.
  ASSERT_TRUE(RunUntil([&] { return source->status().bytes == first.size(); })) << EventTexts();
  pbx.join();
  ::close(master);  // the device vanishes
  ASSERT_TRUE(RunUntil([&] { return source->status().state == "retrying"; })) << EventTexts();
  EXPECT_EQ(CountEvents(kCaptureEventLost), 1);

  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // create_symlink fails on a path that exists, so the old link goes first. The source keeps the
  // same device name throughout and finds the new terminal behind it on a later retry.
  fs::remove(device);
  fs::create_symlink(::ptsname(master), device);
  ::close(slave);
  // A new terminal starts with echo and line editing on, which would alter bytes written before
  // the source has opened it and set up the line.
  ASSERT_TRUE(RunUntil([&] { return source->status().state == "connected"; })) << EventTexts();
  std::thread again([&] { SendInBursts(master, second, 10); });
  const bool done = RunUntil(
      [&] { return PublishedBytes().size() == first.size() + second.size() && !PartLeft(); });
  again.join();
  ASSERT_TRUE(done) << EventTexts();
  // The files from before and after the loss join without a gap or a repeat.
  EXPECT_EQ(PublishedBytes(), first + second);
  ExpectNoRecordSplit();
  EXPECT_EQ(CountEvents(kCaptureEventConnected), 2);
  source->Stop();
  ::close(master);
}

// The export files of a tollavensvc pass over a data folder, joined in name order.
std::string ExportedLines(const testing_support::Installation& inst) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(inst.Path("data"))) {
    if (entry.path().extension() == ".dat") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names) all += inst.ReadFile("data/" + name);
  return all;
}

// What the files of a folder hold, joined.
std::string FolderBytes(const std::string& folder) {
  std::string all;
  if (!fs::exists(folder)) return all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    all += content.str();
  }
  return all;
}

// A record cut at a random offset by the loss of its connection, for every kind of source: the
// PBX comes back and prints the cut record again. Every published file begins with a record and
// ends with a line end or with the cut bytes (one file), no file holds bytes of both
// connections, and tollavensvc exports from the files what it exports from the same records
// dropped in directly, the cut record set aside in the reject folder.
TEST_F(CaptureSourceTest, ARecordCutByALostConnectionEndsItsFileAndIsNeverGluedToTheNext) {
  enum class Kind { kListen, kReplaced, kConnect, kSerial };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"TCP listen", Kind::kListen},
               {"a listener's replaced connection", Kind::kReplaced},
               {"TCP connect", Kind::kConnect},
               {"pty serial", Kind::kSerial}};
  // Not quiet between the bursts, even on a loaded machine: only the loss cuts a file here.
  context_.limits.quiet_ms = 2000;
  const std::string ini = testing_support::ReadSourceFile("examples/tollavensvc.ini");
  for (const auto& kind : kinds) {
    for (unsigned seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
      for (const auto& entry : fs::directory_iterator(data_)) fs::remove_all(entry.path());
      std::mt19937 random(seed * 31 + static_cast<unsigned>(kind.kind));
      const std::string before = Records(1, 8, random);
      const std::string cut_record = Records(9, 1, random);
      // Inside a line, after a character that prints: a cut at a line end, or in the blanks
      // that begin a line, cannot be told from the end of a record and fill after it.
      size_t offset = 0;
      do {
        offset = 1 + random() % (cut_record.size() - 1);
      } while (cut_record.find_last_of("\r\n", offset - 1) != std::string::npos &&
               cut_record.find_last_not_of(" \t\r\n", offset - 1) <
                   cut_record.find_last_of("\r\n", offset - 1));
      const std::string first = before + cut_record.substr(0, offset);
      const std::string second = cut_record + Records(10, 8, random);

      std::unique_ptr<CaptureSource> source;
      int fd = -1;
      int old_fd = -1;
      std::thread pbx;
      if (kind.kind == Kind::kListen || kind.kind == Kind::kReplaced) {
        source = MakeSource(Listener());
        source->Start();
        fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(RunUntil([&] { return source->status().bytes == first.size(); }));
        if (kind.kind == Kind::kReplaced) {
          old_fd = fd;  // left half-open: the new connection takes over
        } else {
          ::close(fd);
          ASSERT_TRUE(RunUntil([&] { return source->status().state != "connected"; }));
        }
        fd = ConnectToLoopback(network_.listening_port(), "127.0.0.1");
        ASSERT_GE(fd, 0);
        pbx = std::thread([&, fd] { SendInBursts(fd, second, seed); });
      } else if (kind.kind == Kind::kConnect) {
        PbxPort port;
        ASSERT_TRUE(port.bound());
        SourceSettings settings;
        settings.kind = SourceKind::kConnect;
        settings.host = "127.0.0.1";
        settings.port = port.port();
        source = MakeSource(settings);
        source->Start();
        // The name is looked up and the connection made on the loop; the system's backlog
        // completes it before the PBX accepts.
        ASSERT_TRUE(RunUntil([&] { return source->status().state == "connected"; }))
            << EventTexts();
        fd = port.Accept();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(RunUntil([&] { return source->status().bytes == first.size(); }));
        ::close(fd);  // the PBX restarts; the capture connects again a second later
        pbx = std::thread([&port, &second, seed] {
          const int again = port.Accept();
          SendInBursts(again, second, seed);
          ::close(again);
        });
        ASSERT_TRUE(RunUntil([&] {
          return source->status().bytes == first.size() + second.size();
        })) << EventTexts();
        pbx.join();
        fd = -1;
      } else {
        const std::string device = dir_.path() + "/ttyPBX";
        int slave = -1;
        ASSERT_EQ(::openpty(&fd, &slave, nullptr, nullptr, nullptr), 0);
        fs::remove(device);
        fs::create_symlink(::ptsname(fd), device);
        ::close(slave);
        SourceSettings settings;
        settings.kind = SourceKind::kSerial;
        settings.device = device;
        source = MakeSource(settings);
        source->Start();
        ASSERT_EQ(source->status().state, "connected") << EventTexts();
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(RunUntil([&] { return source->status().bytes == first.size(); }));
        ::close(fd);  // the cable pulled
        ASSERT_TRUE(RunUntil([&] { return source->status().state == "retrying"; }));
        ASSERT_EQ(::openpty(&fd, &slave, nullptr, nullptr, nullptr), 0);
        fs::remove(device);
        fs::create_symlink(::ptsname(fd), device);
        ::close(slave);
        ASSERT_TRUE(RunUntil([&] { return source->status().state == "connected"; }));
        pbx = std::thread([&, fd] { SendInBursts(fd, second, seed); });
      }
      const bool done = RunUntil(
          [&] { return PublishedBytes().size() == first.size() + second.size() && !PartLeft(); });
      if (pbx.joinable()) pbx.join();
      ASSERT_TRUE(done) << EventTexts();
      source->Stop();
      if (fd >= 0) ::close(fd);
      if (old_fd >= 0) ::close(old_fd);

      EXPECT_EQ(PublishedBytes(), first + second);
      size_t at = 0;
      bool cut_file = false;
      for (const auto& [name, content] : Published()) {
        const size_t end = at + content.size();
        EXPECT_EQ(content[0], 'N') << name << " begins inside a record";
        EXPECT_FALSE(at < first.size() && end > first.size())
            << name << " holds bytes of both connections";
        if (end == first.size()) {
          cut_file = true;  // ends with the cut bytes
        } else {
          EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << name;
        }
        at = end;
      }
      EXPECT_TRUE(cut_file);

      // The service's view: the files as captured against the records dropped in directly.
      testing_support::Installation captured;
      captured.WriteFile("tollavensvc.ini", ini);
      captured.MakeDatabase();
      fs::create_directories(captured.Path("data"));
      for (const auto& [name, content] : Published()) captured.WriteFile("data/" + name, content);
      ASSERT_EQ(captured.Run({"--debug"}).exit_status, 0);
      testing_support::Installation direct;
      direct.WriteFile("tollavensvc.ini", ini);
      direct.MakeDatabase();
      fs::create_directories(direct.Path("data"));
      direct.WriteFile("data/7_20261222090000.med", before + second);
      ASSERT_EQ(direct.Run({"--debug"}).exit_status, 0);
      EXPECT_FALSE(ExportedLines(direct).empty());
      EXPECT_EQ(ExportedLines(captured), ExportedLines(direct));
      EXPECT_NE(FolderBytes(captured.Path("data/rejected")).find(cut_record.substr(0, offset)),
                std::string::npos)
          << "the cut record is set aside";
    }
  }
}

}  // namespace
}  // namespace tollaven
