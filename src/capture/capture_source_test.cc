// A source on an event loop of the test's own, whose clock the test moves: what takes minutes
// or hours (the alarm of a silent PBX) is checked at once, on every platform.

#include "capture/capture_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "capture/capture_events.h"
#include "platform/append_file-fake.h"
#include "platform/clock-fake.h"
#include "platform/event_log-fake.h"
#include "platform/event_loop-timers.h"
#include "platform/file_system-fake.h"
#include "platform/network.h"
#include "platform/serial_port.h"
#include "util/report.h"

namespace tollaven {
namespace {

// The fixture adds this folder to the fake file system before a source is made, and passes it as
// the context's data folder.
constexpr const char* kData = "/opt/tollaven/data";

// An event loop whose time moves only by Advance; readable watches are called by Ready.
class SteppedLoop : public EventLoop {
 public:
  Id WatchReadable(const Waitable& waitable, Callback ready) override {
    // Watches and timers draw their ids from one counter, so an id names either a watch or a
    // timer, not both. Only the handle and the callback are kept, not the Waitable itself.
    const Id id = next_id_++;
    watches_[id] = {waitable.Handle(), std::move(ready)};
    return id;
  }
  Id WatchWritable(const Waitable& waitable, Callback ready) override {
    // Writable watches go into the same map, so Ready would call them too if their handle matched.
    return WatchReadable(waitable, std::move(ready));
  }
  void Unwatch(Id id) override { watches_.erase(id); }
  Id StartTimer(int64_t delay_ms, Callback due) override {
    const Id id = next_id_++;
    timers_.Start(id, now_ms_, delay_ms, std::move(due));
    return id;
  }
  void CancelTimer(Id id) override { timers_.Cancel(id); }
  int64_t NowMs() const override { return now_ms_; }
  void Run(Callback) override {}
  void Quit() override {}
  void SetReload(Callback) override {}

  // Moves the clock on by `ms`, running each timer at its due time.
  void Advance(int64_t ms) {
    // The end is fixed before any callback runs. The loop then asks for the earliest timer anew
    // each time, because a callback may start another that also falls due by the end: with the
    // clock at 1000000, Advance(60000) runs a timer due at 1030000, and one which that starts for
    // 1060000 as well.
    const int64_t end = now_ms_ + ms;
    while (!timers_.empty() && timers_.earliest() <= end) {
      // Callbacks see the timer's due time as NowMs, not the end of the whole step. The max keeps
      // the clock from going back for a timer that is already overdue.
      now_ms_ = std::max(now_ms_, timers_.earliest());
      const bool quit = false;
      timers_.RunDue(now_ms_, quit);
    }
    // The time left after the last timer passes too, or all of it when there was none.
    now_ms_ = end;
  }
  // Calls the readable watch of the handle, as the system would once bytes wait.
  void Ready(NativeHandle handle) {
    for (auto& [id, watch] : watches_) {
      if (watch.handle == handle) {
        // A copy is called, since the callback may unwatch itself, which would erase the entry and
        // destroy the function while it runs. The return right after it matters for the same
        // reason: the loop's iterator may no longer be valid.
        const Callback callback = watch.ready;
        callback();
        return;
      }
    }
  }

 private:
  struct Watch {
    NativeHandle handle;
    Callback ready;
  };
  int64_t now_ms_ = 1000000;
  Id next_id_ = 1;
  std::map<Id, Watch> watches_;
  EventLoopTimers timers_;
};

// A serial port whose bytes the test hands in.
class FedChannel : public ByteChannel {
 public:
  // Differs from the listener's 7, so that Ready reaches either the channel's watch or the
  // listener's.
  NativeHandle Handle() const override { return 42; }
  ReadStatus Read(char* buffer, size_t size, size_t* count) override {
    // An empty channel says that nothing waits, not that it ended, so a source stays connected
    // between two feeds.
    if (waiting.empty()) return ReadStatus::kNothing;
    *count = std::min(size, waiting.size());
    std::copy_n(waiting.data(), *count, buffer);
    // What did not fit into the caller's buffer stays for the next read.
    waiting.erase(0, *count);
    return ReadStatus::kData;
  }
  std::string waiting;
};

class FedPorts : public SerialPorts {
 public:
  std::unique_ptr<ByteChannel> Open(const std::string&, const LineSettings&) override {
    auto channel = std::make_unique<FedChannel>();
    // The caller owns the channel; this pointer only lets the test reach it, and may be used only
    // as long as the source keeps that channel. A further Open replaces it.
    opened = channel.get();
    return channel;
  }
  FedChannel* opened = nullptr;
};

// A listener whose waiting connections the test queues.
class QueuedListener : public TcpListener {
 public:
  NativeHandle Handle() const override { return 7; }
  uint16_t LocalPort() const override { return 5001; }
  std::optional<AcceptedConnection> Accept() override {
    // An empty queue is the normal end of a round of accepting, not an error.
    if (waiting.empty()) return std::nullopt;
    AcceptedConnection next = std::move(waiting.front());
    waiting.erase(waiting.begin());
    return next;
  }
  std::vector<AcceptedConnection> waiting;
};

// Only listening works here: a lookup or a connection throws, so the fixture suits serial and
// listening sources but not connecting ones.
class QueuedNetwork : public Network {
 public:
  std::unique_ptr<TcpListener> Listen(const IpAddress&, uint16_t) override {
    auto listener = std::make_unique<QueuedListener>();
    listening = listener.get();
    return listener;
  }
  std::unique_ptr<PendingLookup> Lookup(const std::string&) override {
    throw Error("no lookups here");
  }
  std::unique_ptr<PendingConnection> Connect(const IpAddress&, uint16_t) override {
    throw Error("no connections here");
  }
  // Queues a connection from `peer` and lets the loop see it.
  void Arrive(SteppedLoop& loop, const char* peer) {
    AcceptedConnection c;
    c.channel = std::make_unique<FedChannel>();
    c.peer = *ParseIpAddress(peer);
    // A fixed port, which the expected refusal texts repeat after the address.
    c.peer_port = 40000;
    listening->waiting.push_back(std::move(c));
    // The watch runs before Arrive returns, so each connection is offered to the source before the
    // next one is queued.
    loop.Ready(listening->Handle());
  }
  QueuedListener* listening = nullptr;
};

class SteppedSourceTest : public testing::Test {
 protected:
  // Members are built in the order of their declaration, so log_ must stay above installed_ and
  // fs_ above files_, which are handed them here. The tests' sources are locals and go before the
  // fixture's members, as they must: a source keeps a reference to context_.
  SteppedSourceTest() : installed_(&log_), files_(fs_) {
    fs_.AddFolder(kData);
    env_.loop = &loop_;
    env_.serial_ports = &ports_;
    env_.network = &network_;
    env_.file_system = &fs_;
    env_.append_files = &files_;
    env_.wall_clock = &clock_;
    context_.env = &env_;
    context_.data_folder = kData;
  }
  std::unique_ptr<CaptureSource> Serial(int64_t alarm_minutes) {
    SourceSettings settings;
    settings.name = "pbx1";
    settings.site = 7;
    settings.kind = SourceKind::kSerial;
    settings.device = "/dev/ttyS0";
    settings.alarm_minutes = alarm_minutes;
    return std::make_unique<CaptureSource>(settings, context_);
  }
  // Needs a started source, since before the port is opened there is no channel to feed. The
  // source's callback has run by the time this returns.
  void Feed(const std::string& bytes) {
    ports_.opened->waiting += bytes;
    loop_.Ready(ports_.opened->Handle());
  }
  // The entries of the alarm, in order.
  std::string AlarmEntries() const {
    std::string all;
    for (const LoggedEvent& e : log_.entries) {
      // Other entries are left out, so the tests compare only the alarm's start (126) and end
      // (127).
      if (e.id == kCaptureEventSilent || e.id == kCaptureEventAwake) {
        // Gives "id/type text", with the text cut at its first carriage return; without one, find
        // returns npos and substr takes it all.
        all += std::to_string(e.id) + "/" + std::to_string(e.type) + " " +
               e.text.substr(0, e.text.find('\r')) + "\n";
      }
    }
    return all;
  }

  FakeEventLog log_;
  ScopedEventLog installed_;
  SteppedLoop loop_;
  FedPorts ports_;
  QueuedNetwork network_;
  FakeFileSystem fs_;
  FakeAppendFiles files_;
  FakeClock clock_;
  Env env_;
  CaptureContext context_;
};

TEST_F(SteppedSourceTest, ASilentPbxIsReportedOnceAfterAlarmMinutesAndAgainWhenItPrints) {
  auto source = Serial(60);
  source->Start();
  ASSERT_EQ(source->status().state, "connected");
  const std::string record = "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123\r\n";
  // Half an hour passes before the record. An alarm counted from the start would fall due 30
  // minutes into the 59 that follow the record, and the checks after them would fail.
  loop_.Advance(30 * 60000);
  Feed(record);  // the silence counts from here
  loop_.Advance(59 * 60000);
  EXPECT_EQ(AlarmEntries(), "");
  EXPECT_EQ(source->status().silent_minutes, 0);
  // This minute completes the 60. Advance includes timers due exactly at its end, so the alarm
  // runs now.
  loop_.Advance(60000);
  EXPECT_EQ(AlarmEntries(), "126/2 pbx1: no record for 60 minutes\n");
  EXPECT_EQ(source->status().silent_minutes, 60);
  loop_.Advance(5 * 60 * 60000);  // hours more: one entry only
  EXPECT_EQ(AlarmEntries(), "126/2 pbx1: no record for 60 minutes\n");

  // The silence now lasts 60 + 300 = 360 minutes since the previous record, and the entry must
  // give that whole time, not the time since the alarm.
  Feed(record);
  EXPECT_EQ(AlarmEntries(),
            "126/2 pbx1: no record for 60 minutes\n"
            "127/0 pbx1: records again after 360 minutes without any\n");
  EXPECT_EQ(source->status().silent_minutes, 0);
  // A new silence is a new alarm.
  loop_.Advance(60 * 60000);
  EXPECT_EQ(source->status().silent_minutes, 60);
  source->Stop();
  // A day after Stop, the count below is still two: a stopped source raises no alarm.
  loop_.Advance(24 * 60 * 60000);
  EXPECT_EQ(std::count_if(log_.entries.begin(), log_.entries.end(),
                          [](const LoggedEvent& e) { return e.id == kCaptureEventSilent; }),
            2);
}

TEST_F(SteppedSourceTest, WithoutAlarmMinutesASilentPbxGivesNoEntry) {
  auto source = Serial(0);
  source->Start();
  // Zero turns the alarm off; taken as a delay, it would have raised one at once.
  loop_.Advance(7 * 24 * 60 * 60000LL);
  EXPECT_EQ(AlarmEntries(), "");
  EXPECT_EQ(source->status().silent_minutes, 0);
  source->Stop();
}

TEST_F(SteppedSourceTest, RefusedPeersAreReportedAtOnceThenSummarizedOnceAMinute) {
  SourceSettings settings;
  settings.name = "lobby";
  settings.site = 12;
  settings.kind = SourceKind::kListen;
  settings.listen_address = *ParseIpAddress("0.0.0.0");
  settings.port = 5001;
  // The only address let in, so that the two peers below are refused.
  settings.allow_from.push_back({*ParseIpAddress("192.0.2.10"), 32, ""});
  auto source = std::make_unique<CaptureSource>(settings, context_);
  source->Start();
  const auto refusals = [&] {
    std::vector<std::string> texts;
    for (const LoggedEvent& e : log_.entries) {
      if (e.id == kCaptureEventRefused) texts.push_back(e.text);
    }
    return texts;
  };
  // Of these 500, the first is reported at once and 499 are counted; of the 3 from the second
  // address, one is reported and 2 are counted. The summary's total is therefore 499 + 2 = 501.
  for (int i = 0; i < 500; ++i) network_.Arrive(loop_, "192.0.2.1");
  for (int i = 0; i < 3; ++i) network_.Arrive(loop_, "192.0.2.2");
  EXPECT_EQ(refusals(), (std::vector<std::string>{
                            "Source lobby (site 12) refused a connection from 192.0.2.1:40000: not "
                            "in AllowFrom",
                            "Source lobby (site 12) refused a connection from 192.0.2.2:40000: not "
                            "in AllowFrom"}));
  loop_.Advance(60000);
  ASSERT_EQ(refusals().size(), 3u);
  EXPECT_EQ(refusals()[2],
            "Source lobby (site 12) refused 501 more connections in the last minute: not in "
            "AllowFrom\r\n192.0.2.1: 499\r\n192.0.2.2: 2");
  // A quiet minute: nothing; then an address is new again and reported at once.
  loop_.Advance(60000);
  // A minute without refusals writes no summary, not one with a count of zero.
  EXPECT_EQ(refusals().size(), 3u);
  loop_.Advance(60000);
  network_.Arrive(loop_, "192.0.2.1");
  // The fourth entry is there without moving the clock, so it is an immediate report and not a
  // summary.
  EXPECT_EQ(refusals().size(), 4u);
  // The allowed address still gets in.
  network_.Arrive(loop_, "192.0.2.10");
  EXPECT_EQ(source->status().state, "connected");
  source->Stop();
}

}  // namespace
}  // namespace tollaven
