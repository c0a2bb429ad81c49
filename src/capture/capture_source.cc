#include "capture/capture_source.h"

#include <string_view>

#include "capture/capture_events.h"
#include "platform/byte_channel.h"
#include "platform/network.h"
#include "platform/serial_port.h"
#include "util/report.h"

namespace tollaven {
namespace {

constexpr size_t kReadSize = 64 * 1024;
// Reads per readable event, and connections taken per acceptable event, before the loop serves
// the others: a flood on one source, or a storm of connections, must not starve the rest.
constexpr int kReadsPerEvent = 16;
constexpr int kAcceptsPerEvent = 16;
constexpr int64_t kFirstDelayMs = 1000;
constexpr int64_t kLongestDelayMs = 60000;
// Refused peers: the first refusals reported at once, the rest once a minute.
constexpr int kRefusalsAtOnce = 10;
constexpr int64_t kRefusalPeriodMs = 60000;
// What a drain reads at most before a connection or port closes on purpose. The system holds
// far less for one socket or terminal; the bound only keeps a peer that floods without pause
// from holding a stop forever.
constexpr uint64_t kDrainLimitBytes = 64 * 1024 * 1024;

const char* ParityLetter(Parity parity) {
  switch (parity) {
    case Parity::kEven:
      return "E";
    case Parity::kOdd:
      return "O";
    default:
      return "N";
  }
}

const char* FlowName(FlowControl flow) {
  switch (flow) {
    case FlowControl::kRtsCts:
      return "RTS/CTS";
    case FlowControl::kXonXoff:
      return "XON/XOFF";
    default:
      return "none";
  }
}

std::string HostPort(const IpAddress& address, uint16_t port) {
  const std::string host = FormatIpAddress(address);
  return (address.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Integer division drops any part of a second, so 1500 would read "1 s"; the delays used here are
// whole seconds.
std::string Seconds(int64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

CaptureSource::CaptureSource(const SourceSettings& settings, CaptureContext& context)
    : settings_(settings),
      context_(context),
      env_(*context.env),
      writer_(*env_.file_system, *env_.append_files, *env_.wall_clock, context.data_folder,
              settings.site, context.limits, context.names),
      buffer_(kReadSize) {
  writer_.on_file_lost = [this](const std::string& what) { ReportError(what); };
}

CaptureSource::~CaptureSource() {
  // Watches and timers end before the handles they refer to close.
  env_.loop->CancelTimer(retry_timer_);
  env_.loop->CancelTimer(connect_timer_);
  env_.loop->CancelTimer(writer_timer_);
  env_.loop->CancelTimer(write_retry_timer_);
  env_.loop->CancelTimer(alarm_timer_);
  env_.loop->CancelTimer(refusal_timer_);
  env_.loop->Unwatch(listener_watch_);
  env_.loop->Unwatch(pending_watch_);
  env_.loop->Unwatch(lookup_watch_);
  env_.loop->Unwatch(channel_watch_);
}

std::string CaptureSource::Name() const {
  return "Source " + settings_.name + " (site " + std::to_string(settings_.site) + ")";
}

std::string CaptureSource::Describe() const {
  switch (settings_.kind) {
    case SourceKind::kSerial: {
      const LineSettings& l = settings_.line;
      return Name() + ": serial port " + settings_.device + ", " + std::to_string(l.speed) + " " +
             std::to_string(l.data_bits) + ParityLetter(l.parity) + std::to_string(l.stop_bits) +
             ", flow control " + FlowName(l.flow_control);
    }
    case SourceKind::kListen: {
      std::string allowed;
      for (const IpNetwork& n : settings_.allow_from) {
        if (!allowed.empty()) allowed += ", ";
        allowed += FormatIpAddress(n.address) + (n.zone.empty() ? "" : "%" + n.zone) + "/" +
                   std::to_string(n.prefix_bits);
      }
      return Name() + ": listening on " + HostPort(settings_.listen_address, settings_.port) +
             ", allowed from " + allowed;
    }
    case SourceKind::kConnect:
      return Name() + ": connecting to " + settings_.host + ":" + std::to_string(settings_.port);
  }
  return Name();
}

void CaptureSource::Changed() {
  if (on_status_change) on_status_change();
}

void CaptureSource::ReportError(const std::string& error) const {
  ReportCaptureError({Name() + ": " + error});
}

void CaptureSource::Start() { TryOpen(); }

void CaptureSource::TryAgainNow() {
  if (retry_timer_ == 0 || stopped_) return;
  env_.loop->CancelTimer(retry_timer_);
  TryOpen();
}

void CaptureSource::TryOpen() {
  retry_timer_ = 0;
  if (stopped_) return;
  TrapWith([this](const std::string& cause) { OpenFailed(cause); },
           [this] {
             if (settings_.kind == SourceKind::kListen) {
               Listen();
               return;
             }
             if (settings_.kind == SourceKind::kSerial) {
               Attach(env_.serial_ports->Open(settings_.device, settings_.line), settings_.device);
               return;
             }
             // The name is looked up away from the loop, so that a resolver that does not
             // answer holds up neither the other sources nor the service manager's pings.
             lookup_ = env_.network->Lookup(settings_.host);
             lookup_watch_ = env_.loop->WatchReadable(*lookup_, [this] { OnLookupDone(); });
             connect_timer_ =
                 env_.loop->StartTimer(context_.connect_timeout_ms, [this] { OnLookupTimeout(); });
             status_.state = "looking up";
             status_.detail = HostAndPort();
             Changed();
           });
}

std::string CaptureSource::HostAndPort() const {
  return settings_.host + ":" + std::to_string(settings_.port);
}

void CaptureSource::OnLookupDone() {
  env_.loop->Unwatch(lookup_watch_);
  lookup_watch_ = 0;
  env_.loop->CancelTimer(connect_timer_);
  connect_timer_ = 0;
  TrapWith([this](const std::string& cause) { OpenFailed(cause); },
           [this] {
             addresses_ = lookup_->Addresses();
             lookup_.reset();
             next_address_ = 0;
             connect_failures_.clear();
             ConnectNext();
           });
}

void CaptureSource::OnLookupTimeout() {
  connect_timer_ = 0;
  env_.loop->Unwatch(lookup_watch_);
  lookup_watch_ = 0;
  lookup_.reset();  // its thread ends by itself when the resolver answers
  Lost("could not resolve " + settings_.host + ": no answer within " +
       Seconds(context_.connect_timeout_ms));
}

void CaptureSource::ConnectNext() {
  while (next_address_ < addresses_.size()) {
    const IpAddress address = addresses_[next_address_++];
    const bool begun = TrapWith(
        [this](const std::string& cause) {
          pending_.reset();
          connect_failures_.push_back(cause);
          return false;
        },
        [&] {
          pending_ = env_.network->Connect(address, settings_.port);
          pending_watch_ = env_.loop->WatchWritable(*pending_, [this] { OnConnectDone(); });
          connect_timer_ =
              env_.loop->StartTimer(context_.connect_timeout_ms, [this] { OnConnectTimeout(); });
          status_.state = "connecting";
          status_.detail = HostAndPort();
          if (ParseIpAddress(settings_.host) != address) {
            status_.detail += " (" + HostPort(address, settings_.port) + ")";
          }
          Changed();
          return true;
        });
    if (begun) return;
  }
  // Every address failed: one cause, or each address's.
  std::string cause;
  if (connect_failures_.size() == 1) {
    cause = connect_failures_.front();
  } else {
    cause = "could not connect to " + HostAndPort() + " at any of its " +
            std::to_string(connect_failures_.size()) + " addresses";
    for (const std::string& failure : connect_failures_) cause += "; " + failure;
  }
  Lost(cause);
}

void CaptureSource::Listen() {
  listener_ = env_.network->Listen(settings_.listen_address, settings_.port);
  listener_watch_ = env_.loop->WatchReadable(*listener_, [this] { OnAcceptable(); });
  delay_ms_ = kFirstDelayMs;
  const std::string where = HostPort(settings_.listen_address, settings_.port);
  if (down_reported_) {
    LogEvent(kTypeSuccess, kCaptureEventConnected, {Name() + " listening again on " + where});
    down_reported_ = false;
  }
  status_.state = "waiting for a connection";
  status_.detail = "on " + where;
  Changed();
}

void CaptureSource::OnConnectDone() {
  pending_watch_ = 0;
  env_.loop->CancelTimer(connect_timer_);
  connect_timer_ = 0;
  TrapWith(
      [this](const std::string& cause) {
        pending_.reset();
        connect_failures_.push_back(cause);
        ConnectNext();
      },
      [this] {
        std::unique_ptr<ByteChannel> channel = pending_->Finish();
        pending_.reset();
        const std::string where = status_.detail;
        Attach(std::move(channel), where);
      });
}

void CaptureSource::OpenFailed(const std::string& cause) {
  pending_.reset();
  env_.loop->Unwatch(lookup_watch_);
  lookup_watch_ = 0;
  lookup_.reset();
  if (settings_.kind == SourceKind::kListen) {
    // A listener that cannot listen (its address not up yet, its port taken) is tried again
    // like a port or connection that cannot be opened.
    env_.loop->Unwatch(listener_watch_);
    listener_watch_ = 0;
    listener_.reset();
  }
  Lost(cause);
}

void CaptureSource::OnConnectTimeout() {
  connect_timer_ = 0;
  env_.loop->Unwatch(pending_watch_);
  pending_watch_ = 0;
  pending_.reset();
  const IpAddress& address = addresses_[next_address_ - 1];
  connect_failures_.push_back("could not connect to " + HostPort(address, settings_.port) +
                              ": no answer within " + Seconds(context_.connect_timeout_ms));
  ConnectNext();
}

void CaptureSource::OnAcceptable() {
  // A bounded number per event, so that a storm of connections cannot hold the loop.
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    std::optional<AcceptedConnection> accepted = AcceptNext();
    if (!accepted) return;
    const std::string peer = HostPort(accepted->peer, accepted->peer_port);
    bool allowed = false;
    for (const IpNetwork& network : settings_.allow_from) {
      allowed = allowed || network.ContainsPeer(accepted->peer, accepted->peer_scope,
                                                accepted->peer_interface);
    }
    if (!allowed) {
      // Closed at once, before a byte is read from it.
      accepted->channel.reset();
      Refused(accepted->peer, peer);
      continue;
    }
    if (channel_) {
      // A PBX that reconnects leaves its old connection half-open; the new one takes over, once
      // what the old one still holds is read and written.
      const std::string old_peer = status_.detail;
      Drain();
      Detach();
      EndWriterConnection();
      LogEvent(kTypeWarning, kCaptureEventLost,
               {Name() + " lost: the connection from " + old_peer +
                " was replaced by a new one from " + peer});
      down_reported_ = true;
    }
    Attach(std::move(accepted->channel), peer);
  }
}

void CaptureSource::Refused(const IpAddress& address, const std::string& peer) {
  // The first refusal of an address is reported at once; the others wait for one summary a
  // minute, so that a peer that keeps trying (or a scan) cannot flood the journal.
  const std::string who = FormatIpAddress(address);
  const auto known = refused_.find(who);
  if (known == refused_.end() && refused_reported_ < kRefusalsAtOnce) {
    refused_.emplace(who, 0);
    ++refused_reported_;
    LogEvent(kTypeWarning, kCaptureEventRefused,
             {Name() + " refused a connection from " + peer + ": not in AllowFrom"});
  } else if (known != refused_.end()) {
    ++known->second;
  } else {
    ++refused_others_;
  }
  if (refusal_timer_ == 0) {
    refusal_timer_ = env_.loop->StartTimer(kRefusalPeriodMs, [this] { SummarizeRefusals(); });
  }
}

void CaptureSource::SummarizeRefusals() {
  refusal_timer_ = 0;
  uint64_t total = refused_others_;
  for (const auto& [who, count] : refused_) total += count;
  if (total == 0) {
    // A minute without refusals forgets the addresses: the next one is reported at once again.
    refused_.clear();
    refused_reported_ = 0;
    return;
  }
  std::vector<std::string> lines = {Name() + " refused " + std::to_string(total) +
                                    " more connections in the last minute: not in AllowFrom"};
  for (auto& [who, count] : refused_) {
    if (count > 0) lines.push_back(who + ": " + std::to_string(count));
    count = 0;
  }
  if (refused_others_ > 0) lines.push_back("other addresses: " + std::to_string(refused_others_));
  LogEvent(kTypeWarning, kCaptureEventRefused, lines);
  // The addresses stay known while they keep trying; up to ten new ones a minute are reported
  // at once.
  refused_others_ = 0;
  refused_reported_ = 0;
  if (!stopped_) {
    refusal_timer_ = env_.loop->StartTimer(kRefusalPeriodMs, [this] { SummarizeRefusals(); });
  }
}

// No waiting connection and a failed accept both come back as nullopt, since OnAcceptable does the
// same for either: it ends its loop and waits for the next event.
std::optional<AcceptedConnection> CaptureSource::AcceptNext() {
  return TrapWith(
      [this](const std::string& error) -> std::optional<AcceptedConnection> {
        ReportError(error);
        return std::nullopt;
      },
      [this] { return listener_->Accept(); });
}

void CaptureSource::Attach(std::unique_ptr<ByteChannel> channel, const std::string& detail) {
  channel_ = std::move(channel);
  // Behind a failed write the channel is read once writing works again (RetryWrite).
  if (!write_failed_) {
    channel_watch_ = env_.loop->WatchReadable(*channel_, [this] { OnReadable(); });
  }
  delay_ms_ = kFirstDelayMs;
  status_.state = "connected";
  status_.detail = detail;
  down_reported_ = false;
  last_byte_ms_ = env_.loop->NowMs();
  ArmAlarm();
  LogEvent(kTypeSuccess, kCaptureEventConnected,
           {Name() + " connected: " +
            (settings_.kind == SourceKind::kListen ? "connection from " : "") + detail});
  Changed();
}

void CaptureSource::ArmAlarm() {
  env_.loop->CancelTimer(alarm_timer_);
  alarm_timer_ = 0;
  if (settings_.alarm_minutes <= 0 || !channel_ || stopped_) return;
  const int64_t due = last_byte_ms_ + settings_.alarm_minutes * 60000;
  alarm_timer_ =
      env_.loop->StartTimer(std::max<int64_t>(0, due - env_.loop->NowMs()), [this] { OnAlarm(); });
}

void CaptureSource::OnAlarm() {
  alarm_timer_ = 0;
  if (!channel_) return;
  const int64_t silent_ms = env_.loop->NowMs() - last_byte_ms_;
  if (silent_ms < settings_.alarm_minutes * 60000) {
    ArmAlarm();  // bytes came meanwhile: the silence is counted from the last of them
    return;
  }
  if (status_.silent_minutes > 0) return;  // reported once until bytes come again
  status_.silent_minutes = settings_.alarm_minutes;
  const std::string minutes = std::to_string(settings_.alarm_minutes);
  // A PBX that stops printing (its output off, its buffer full, a cable on the wrong port)
  // looks like a quiet one: this entry is the only sign before a day of calls is missing.
  LogEvent(kTypeWarning, kCaptureEventSilent,
           {settings_.name + ": no record for " + minutes + " minutes",
            Name() + " is " + status_.state + " (" + status_.detail + ") but has delivered no " +
                "byte for " + minutes + " minutes (AlarmMinutes)."});
  Changed();
}

void CaptureSource::Detach() {
  env_.loop->CancelTimer(alarm_timer_);
  alarm_timer_ = 0;
  env_.loop->Unwatch(channel_watch_);
  channel_watch_ = 0;
  channel_.reset();
}

void CaptureSource::OnReadable() {
  for (int i = 0; i < kReadsPerEvent && channel_ && !write_failed_; ++i) {
    size_t count = 0;
    const std::optional<ByteChannel::ReadStatus> read = ReadNext(&count);
    if (!read) return;
    if (*read == ByteChannel::ReadStatus::kNothing) break;
    if (*read == ByteChannel::ReadStatus::kClosed) {
      const char* direction = settings_.kind == SourceKind::kListen ? "from " : "to ";
      if (settings_.kind == SourceKind::kSerial) {
        Lost("the device " + settings_.device + " hung up");
      } else {
        // The peer ended the connection in the orderly way: an end, not a fault.
        Lost("the connection " + std::string(direction) + status_.detail + " was closed by the PBX",
             /*broke=*/false);
      }
      return;
    }
    Received(count);
    if (count < buffer_.size()) break;  // most likely nothing more waiting
  }
  status_.files_published = writer_.published().size();
  ArmWriterTimer();
  Changed();
}

void CaptureSource::Received(size_t count) {
  const int64_t now = env_.loop->NowMs();
  if (status_.silent_minutes > 0) {
    LogEvent(kTypeSuccess, kCaptureEventAwake,
             {settings_.name + ": records again after " +
                  std::to_string((now - last_byte_ms_) / 60000) + " minutes without any",
              Name() + " delivers again."});
    status_.silent_minutes = 0;
    last_byte_ms_ = now;
    ArmAlarm();  // the timer ended with the alarm: a new silence needs a new one
  }
  // Otherwise only noted: the alarm's timer, when it falls due, looks again from here.
  last_byte_ms_ = now;
  status_.bytes += count;
  status_.last_data = env_.wall_clock->Now();
  WriteReceived(std::string_view(buffer_.data(), count), now);
}

bool CaptureSource::Drain() {
  uint64_t drained = 0;
  while (channel_ && !write_failed_ && drained < kDrainLimitBytes) {
    size_t count = 0;
    const std::optional<ByteChannel::ReadStatus> read = ReadNext(&count);
    if (!read) return false;  // the read failed: the source is lost and reported
    if (*read == ByteChannel::ReadStatus::kNothing) break;
    if (*read == ByteChannel::ReadStatus::kClosed) break;
    Received(count);
    drained += count;
  }
  return channel_ != nullptr;
}

std::optional<ByteChannel::ReadStatus> CaptureSource::ReadNext(size_t* count) {
  return TrapWith(
      [this](const std::string& cause) -> std::optional<ByteChannel::ReadStatus> {
        Lost(cause);
        return std::nullopt;
      },
      [&]() -> std::optional<ByteChannel::ReadStatus> {
        return channel_->Read(buffer_.data(), buffer_.size(), count);
      });
}

void CaptureSource::WriteReceived(std::string_view data, int64_t now_ms) {
  TrapWith([this](const std::string& cause) { OnWriteFailed(cause); },
           [&] { writer_.Write(data, now_ms); });
}

void CaptureSource::EndWriterConnection() {
  TrapWith([this](const std::string& cause) { OnWriteFailed(cause); },
           [this] { writer_.ConnectionEnded(env_.loop->NowMs()); });
  status_.files_published = writer_.published().size();
  ArmWriterTimer();
}

void CaptureSource::Lost(const std::string& cause, bool broke) {
  const bool had_channel = channel_ != nullptr;
  Detach();
  // The record in flight is cut: the file ends with it, and the next connection begins anew.
  if (had_channel) EndWriterConnection();
  // A listener that still listens waits for the PBX; every other source tries again.
  const bool retries = settings_.kind != SourceKind::kListen || !listener_;
  if (!down_reported_) {
    LogEvent(broke ? kTypeWarning : kTypeSuccess, kCaptureEventLost,
             {Name() + (broke ? " lost: " : " ended: ") + cause,
              retries ? "Trying again in " + Seconds(delay_ms_) +
                            ", then at growing intervals "
                            "up to " +
                            Seconds(kLongestDelayMs) + "."
                      : "Waiting for the PBX to connect again."});
    down_reported_ = true;
  }
  status_.state = retries ? "retrying" : "waiting for a connection";
  status_.detail = cause;
  if (retries) Retry(delay_ms_);
  Changed();
}

void CaptureSource::Retry(int64_t delay_ms) {
  if (stopped_) return;
  retry_timer_ = env_.loop->StartTimer(delay_ms, [this] { TryOpen(); });
  delay_ms_ = std::min(delay_ms_ * 2, kLongestDelayMs);
}

void CaptureSource::OnWriteFailed(const std::string& cause) {
  // Reading stops while the bytes cannot be written: a TCP peer is held back by the window,
  // a serial port by its flow control (or its buffer runs over, which nothing here can help).
  if (!write_failed_) {
    ReportCaptureError({Name() + ": " + cause,
                        "Reading stops until the bytes received can be written; trying again in " +
                            Seconds(write_delay_ms_) + "."});
  }
  write_failed_ = true;
  env_.loop->Unwatch(channel_watch_);
  channel_watch_ = 0;
  status_.state = "write failed";
  status_.detail = cause;
  env_.loop->CancelTimer(write_retry_timer_);
  write_retry_timer_ = env_.loop->StartTimer(write_delay_ms_, [this] { RetryWrite(); });
  write_delay_ms_ = std::min(write_delay_ms_ * 2, kLongestDelayMs);
}

void CaptureSource::RetryWrite() {
  write_retry_timer_ = 0;
  if (stopped_ || !WriteKept()) return;
  write_failed_ = false;
  write_delay_ms_ = kFirstDelayMs;
  LogEvent(kTypeSuccess, kCaptureEventConnected, {Name() + ": writing again"});
  if (channel_) {
    status_.state = "connected";
    channel_watch_ = env_.loop->WatchReadable(*channel_, [this] { OnReadable(); });
  }
  ArmWriterTimer();
  Changed();
}

bool CaptureSource::WriteKept() {
  return TrapWith(
      [this](const std::string& cause) {
        OnWriteFailed(cause);  // reported once already
        Changed();
        return false;
      },
      [this] {
        writer_.Retry(env_.loop->NowMs());
        return true;
      });
}

void CaptureSource::ArmWriterTimer() {
  const std::optional<int64_t> next = writer_.NextDeadline();
  if (next == writer_timer_at_) return;
  env_.loop->CancelTimer(writer_timer_);
  writer_timer_ = 0;
  writer_timer_at_ = next;
  if (next) {
    writer_timer_ = env_.loop->StartTimer(*next - env_.loop->NowMs(), [this] { OnWriterTimer(); });
  }
}

void CaptureSource::OnWriterTimer() {
  writer_timer_ = 0;
  writer_timer_at_.reset();
  // What already waits in the channel is read first: a quiet time is one in which nothing
  // arrived, not one in which the loop was busy elsewhere, and a record is not cut for that.
  if (channel_ && !write_failed_) OnReadable();
  if (!DoWhatFellDue()) return;
  status_.files_published = writer_.published().size();
  ArmWriterTimer();
  Changed();
}

bool CaptureSource::DoWhatFellDue() {
  return TrapWith(
      [this](const std::string& error) {
        if (!writer_error_reported_) ReportError(error);
        writer_error_reported_ = true;
        // The failed step stays due; it is tried again a second from now, so that a failing
        // disk is neither hammered nor given up on.
        writer_timer_ = env_.loop->StartTimer(kFirstDelayMs, [this] { OnWriterTimer(); });
        writer_timer_at_ = env_.loop->NowMs() + kFirstDelayMs;
        return false;
      },
      [this] {
        writer_.OnTimer(env_.loop->NowMs());
        writer_error_reported_ = false;
        return true;
      });
}

void CaptureSource::Stop() {
  stopped_ = true;
  // The refusals not yet summarized are, now.
  if (refusal_timer_ != 0) {
    env_.loop->CancelTimer(refusal_timer_);
    SummarizeRefusals();
  }
  env_.loop->CancelTimer(retry_timer_);
  env_.loop->CancelTimer(connect_timer_);
  env_.loop->CancelTimer(writer_timer_);
  writer_timer_ = 0;
  env_.loop->CancelTimer(write_retry_timer_);
  write_retry_timer_ = 0;
  env_.loop->Unwatch(pending_watch_);
  pending_.reset();
  env_.loop->Unwatch(lookup_watch_);
  lookup_watch_ = 0;
  lookup_.reset();
  // What the system has accepted from the PBX goes into the file before the channel closes: a
  // stop loses nothing that was sent before it.
  Drain();
  Detach();
  env_.loop->Unwatch(listener_watch_);
  listener_watch_ = 0;
  listener_.reset();
  CloseWriter();
  status_.files_published = writer_.published().size();
  status_.state = "stopped";
  status_.detail.clear();
}

void CaptureSource::CloseWriter() {
  TrapWith([this](const std::string& error) { ReportError(error); },
           [this] {
             writer_.Retry(env_.loop->NowMs());
             writer_.Close();
           });
}

}  // namespace tollaven
