#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_file_writer.h"
#include "capture/capture_settings.h"
#include "platform/byte_channel.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/event_loop.h"
#include "platform/network.h"

namespace tollaven {

class CaptureFileNames;

// What the sources of one program share: the program's facilities and the settings that are
// the same for every source. Everything belongs to the caller.
struct CaptureContext {
  // The capture program's facilities: the event loop, the network, the serial ports, the file
  // system, the append files and the wall clock (UTC, which names the files and stamps the
  // status).
  Env* env = nullptr;
  std::string data_folder;
  WriterLimits limits;
  // How long a name's lookup, and then each of its addresses' connections, may take.
  int64_t connect_timeout_ms = 10000;
  CaptureFileNames* names = nullptr;  // shared by the writers; null: each has its own
};

// How a source is doing, for the status.
struct SourceStatus {
  std::string state;   // "connected", "waiting for a connection", "retrying", ...
  std::string detail;  // the peer or device when connected, the cause when not
  uint64_t bytes = 0;  // received since the start
  std::optional<LocalDateTime> last_data;  // when the last bytes arrived
  uint64_t files_published = 0;
  // AlarmMinutes while the source has delivered no byte for that long; 0 otherwise.
  int64_t silent_minutes = 0;
};

// One source on the event loop: it opens its serial port, listens, or connects; reads what
// arrives into its CaptureFileWriter; and when it fails (the device unplugged, a read error,
// the connection lost, a write error) reports that once with its cause (event 122, or 123 for
// a write error), tries again after a growing delay (1 s, doubled up to 60 s; a listener just
// waits for the next connection) and reports once more when it is back (event 121). Nothing
// it does throws out of its callbacks: each step that can fail is one trapping procedure below,
// which makes the step's report and returns its fallback.
class CaptureSource {
 public:
  CaptureSource(const SourceSettings& settings, CaptureContext& context);
  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // Sets the source up: a listener listens, a serial port is opened, a connection is begun. A
  // source that cannot (an address not up yet, a port taken, a device absent) is reported once
  // and tried again later, as when it fails later. Traps: nothing it does throws.
  void Start();
  // Reads what the connection or port still holds (until it would block) into the file, then
  // closes it and the writer (which syncs and publishes a file that ends at a line end). Traps
  // and reports its errors.
  void Stop();

  // A source waiting to try again (after a failure, or one that could not start) tries now;
  // any other goes on as it is. Traps: as Start.
  void TryAgainNow();

  const SourceSettings& settings() const { return settings_; }
  const SourceStatus& status() const { return status_; }
  // "Source <name> (site <n>)", as entries name it.
  std::string Name() const;
  // A one-line description of the source, for the start-up entry.
  std::string Describe() const;
  // Called after every change of the status (state or data); may be empty.
  std::function<void()> on_status_change;

 private:
  // Opens the serial port, or starts the connection. Traps: a failure is OpenFailed.
  void TryOpen();
  // Listens on the source's address and port; throws an Error when it cannot.
  void Listen();
  std::string HostAndPort() const;
  // The lookup of the PBX's name has answered. Traps: a name without an address is OpenFailed.
  void OnLookupDone();
  void OnLookupTimeout();
  // Begins the connection to the next address of the PBX's name; once every one has failed,
  // the source is lost with their causes. Traps: an address that cannot be tried is skipped.
  void ConnectNext();
  // The connection to the current address is made or failed. Traps: a failure tries the next
  // address.
  void OnConnectDone();
  // A try to open or connect failed: the pending connection goes and the source is lost.
  void OpenFailed(const std::string& cause);
  void OnConnectTimeout();
  void OnAcceptable();
  // The next waiting connection; nullopt when none waits, or when accepting failed. Traps:
  // that failure is reported (event 123).
  std::optional<AcceptedConnection> AcceptNext();
  // Reports a refused peer: the first refusal of an address at once (up to ten addresses a
  // minute), the others in one summary entry a minute.
  void Refused(const IpAddress& address, const std::string& peer);
  void SummarizeRefusals();
  void OnReadable();
  // Reads once from the channel into the buffer, setting `count`. Traps: when the read fails
  // the source is lost, and it returns nullopt.
  std::optional<ByteChannel::ReadStatus> ReadNext(size_t* count);
  // Counts the `count` bytes just read into the buffer and hands them to the writer.
  void Received(size_t count);
  // Reads what the channel holds until it would block or ends (at most 64 MiB), writing it;
  // for a channel about to be closed on purpose. Returns whether the channel is still there.
  // Traps: a read that fails loses the source (reported), as in OnReadable.
  bool Drain();
  // Hands bytes read at `now_ms` to the writer. Traps: a write that fails is OnWriteFailed.
  void WriteReceived(std::string_view data, int64_t now_ms);
  void Attach(std::unique_ptr<ByteChannel> channel, const std::string& detail);
  // Tells the writer that the connection ended, so that its file ends with the record in
  // flight. Traps: a failure is OnWriteFailed (the writer publishes when writing works again).
  void EndWriterConnection();
  void Detach();
  // Reports the loss (once until the source is back; a warning when the connection or device
  // broke, information when the peer closed it normally) and schedules the next try.
  void Lost(const std::string& cause, bool broke = true);
  void Retry(int64_t delay_ms);
  void OnWriteFailed(const std::string& cause);
  void RetryWrite();
  // Writes what a failed write kept; returns whether that worked. Traps: a failure is
  // OnWriteFailed again.
  bool WriteKept();
  void ArmWriterTimer();
  void OnWriterTimer();
  // Lets the writer do what fell due (sync, publish); returns whether that worked. Traps: a
  // failure is reported (event 123) once until the writer works again, and the timer is set to
  // try again.
  bool DoWhatFellDue();
  // Writes what a failed write kept and closes the writer. Traps: a failure is reported
  // (event 123).
  void CloseWriter();
  // Sets the alarm's timer for AlarmMinutes after the last byte, while a channel is open.
  void ArmAlarm();
  void OnAlarm();
  void Changed();
  // Reports an error of this source (event 123), its name in front.
  void ReportError(const std::string& error) const;

  SourceSettings settings_;
  CaptureContext& context_;
  Env& env_;  // the context's
  CaptureFileWriter writer_;
  std::unique_ptr<TcpListener> listener_;
  std::unique_ptr<PendingLookup> lookup_;
  std::vector<IpAddress> addresses_;  // of the PBX's name, tried in turn
  size_t next_address_ = 0;
  std::vector<std::string> connect_failures_;  // of this round of addresses
  std::unique_ptr<PendingConnection> pending_;
  std::unique_ptr<ByteChannel> channel_;
  EventLoop::Id listener_watch_ = 0;
  EventLoop::Id pending_watch_ = 0;
  EventLoop::Id lookup_watch_ = 0;
  EventLoop::Id channel_watch_ = 0;
  EventLoop::Id retry_timer_ = 0;
  EventLoop::Id connect_timer_ = 0;
  EventLoop::Id writer_timer_ = 0;
  EventLoop::Id write_retry_timer_ = 0;
  EventLoop::Id alarm_timer_ = 0;
  EventLoop::Id refusal_timer_ = 0;
  std::map<std::string, uint64_t> refused_;  // address: refusals since the last summary
  uint64_t refused_others_ = 0;              // of addresses beyond those
  int refused_reported_ = 0;                 // addresses reported at once this minute
  int64_t last_byte_ms_ = 0;  // on the loop's clock: the last byte, or the channel's opening
  std::optional<int64_t> writer_timer_at_;
  int64_t delay_ms_ = 1000;
  int64_t write_delay_ms_ = 1000;
  bool down_reported_ = false;
  bool write_failed_ = false;
  bool writer_error_reported_ = false;
  bool stopped_ = false;
  std::vector<char> buffer_;
  SourceStatus status_;
};

}  // namespace tollaven
