/*
 * Turns a byte string into a sequence of writes, waits, connection ends, wall clock moves and
 * restarts, and runs it through a CaptureFileWriter over fake files and a fake clock. While the
 * steps run, the harness keeps its own record of the stream, the offsets where connections begin
 * and the offsets where the stream fell quiet. At the end it closes the writer, joins the
 * published files in order and holds them against that record. A broken rule aborts the process,
 * which is how a fuzzer notices it.
 */
#include "capture_writer_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_file_writer.h"
#include "platform/append_file-fake.h"
#include "platform/clock-fake.h"
#include "platform/file_system-fake.h"
#include "staging/capture_file_names.h"

namespace tollaven {
namespace {

constexpr const char* kData = "/data";
constexpr const char* kNamesFile = "/state/tollavencap.names";
constexpr int64_t kStepMs = 37;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "contract broken: %s (%s)\n", what, detail.c_str());
  std::abort();
}

// Small enough for short inputs to reach them: one write step can carry up to 256 bytes, four
// times the file size, and 14 wait steps (518 ms) outlast the quiet time.
WriterLimits Limits() {
  WriterLimits limits;
  limits.sync_ms = 20;
  limits.quiet_ms = 500;
  limits.publish_ms = 300;
  limits.max_file_bytes = 64;
  return limits;
}

// One run of the program of steps, with what the checks need to know of it.
class Run {
 public:
  Run() : files_(fs_) {
    fs_.AddFolder(kData);
    fs_.AddFolder("/state");
    SetClock();
    Begin();
  }

  void Write(const uint8_t* bytes, size_t n) {
    const std::string chunk(reinterpret_cast<const char*>(bytes), n);
    writer_->Write(chunk, now_ms_);
    stream_ += chunk;
    last_write_ms_ = now_ms_;
  }
  // Fires each deadline at its own time, in order, before time moves to the end of the wait. One
  // that is already past fires at the present time, so time never runs backwards.
  void Wait(int steps) {
    const int64_t end = now_ms_ + steps * kStepMs;
    while (auto next = writer_->NextDeadline()) {
      if (*next > end) break;
      now_ms_ = std::max(now_ms_, *next);
      writer_->OnTimer(now_ms_);
    }
    now_ms_ = end;
    // 13 steps after a write (481 ms) leave no quiet point, 14 (518 ms) do. Check accepts a file
    // that begins at such an offset, even in the middle of a record.
    if (now_ms_ - last_write_ms_ >= Limits().quiet_ms) quiet_points_.insert(stream_.size());
  }
  void EndConnection() {
    writer_->ConnectionEnded(now_ms_);
    connection_starts_.insert(stream_.size());
  }
  // Moves only the wall clock, not now_ms_, and may set it back; published names must rise all the
  // same. The clamp keeps the time within one hour: 1800 - 128 = 1672 gives 09:27:52.
  void MoveClock(int seconds) {
    clock_seconds_ = std::clamp(clock_seconds_ + seconds, 0, 3599);
    SetClock();
  }
  // End must come first: the old writer holds a pointer to the names that Begin replaces. fs_
  // outlives both, so files and kept names carry over.
  void Restart() {
    End();
    Begin();
    connection_starts_.insert(stream_.size());
  }

  void Finish() {
    End();
    Check();
  }

 private:
  void SetClock() { clock_.Set({2026, 12, 22, 9, clock_seconds_ / 60, clock_seconds_ % 60}); }
  void Begin() {
    // Each run reads the names its predecessors kept, as a restarted program does.
    names_ = std::make_unique<CaptureFileNames>(fs_, kNamesFile);
    if (!names_->Load().empty()) Broken("the kept names could not be read", "");
    writer_ =
        std::make_unique<CaptureFileWriter>(fs_, files_, clock_, kData, 7, Limits(), names_.get());
  }
  void End() {
    writer_->Close();
    // Collected after Close, so that files published by closing count too, and before the writer
    // that holds the list is destroyed.
    for (const std::string& name : writer_->published()) published_.push_back(name);
    writer_.reset();
  }

  // Needs at < stream_.size(); Check calls it only after a non-empty file has matched the stream
  // there.
  bool OpensRecordAt(size_t at) const {
    const bool line_start = at == 0 || stream_[at - 1] == '\n' || connection_starts_.count(at);
    return line_start && OpensRecord(stream_[at]);
  }

  void Check() const {
    std::string joined;
    std::set<std::string> names;
    for (const auto& [path, content] : fs_.files) {
      if (path.rfind(std::string(kData) + "/", 0) != 0) continue;
      if (path.size() < 4 || path.substr(path.size() - 4) != ".med") {
        Broken("a file that is not published is left", path);
      }
      names.insert(path.substr(std::string(kData).size() + 1));
    }
    // Names rise in the order the files were published, and each was published once.
    for (size_t i = 1; i < published_.size(); ++i) {
      if (!(published_[i - 1] < published_[i])) Broken("names out of order", published_[i]);
    }
    if (names.size() != published_.size()) Broken("published files and names differ", "");
    size_t at = 0;
    // 128 bytes with these limits.
    const int64_t flood_cut = 2 * Limits().max_file_bytes;
    for (const std::string& name : published_) {
      const std::string& content = fs_.files.at(std::string(kData) + "/" + name);
      if (content.empty()) Broken("an empty file was published", name);
      if (stream_.compare(at, content.size(), content) != 0) {
        Broken("the files are not the bytes written", name);
      }
      // A file holds one connection's bytes: no connection begins inside it.
      const auto inside = connection_starts_.upper_bound(at);
      if (inside != connection_starts_.end() && *inside < at + content.size()) {
        Broken("a file holds bytes of two connections", name);
      }
      if (at > 0 && !connection_starts_.count(at) && !quiet_points_.count(at) &&
          !OpensRecordAt(at)) {
        // The file before was cut by a flood at twice the size, or this one is cut inside a
        // record.
        const std::string& before = fs_.files.at(std::string(kData) + "/" + previous_of(name));
        if (static_cast<int64_t>(before.size()) != flood_cut) {
          Broken("a file begins inside a record", name);
        }
      }
      at += content.size();
    }
    if (at != stream_.size()) Broken("bytes written are missing from the files", "");
  }
  // Names are unique by now, as Check has found them strictly rising. The first file has none
  // before it, but it begins at offset 0, where Check doesn't ask.
  const std::string& previous_of(const std::string& name) const {
    for (size_t i = 1; i < published_.size(); ++i) {
      if (published_[i] == name) return published_[i - 1];
    }
    Broken("no file before", name);
  }

  FakeFileSystem fs_;
  // Built on fs_, so it must be declared after it; likewise writer_ after names_, so that it is
  // destroyed first.
  FakeAppendFiles files_;
  FakeClock clock_{LocalDateTime{2026, 12, 22, 9, 0, 0}};
  std::unique_ptr<CaptureFileNames> names_;
  std::unique_ptr<CaptureFileWriter> writer_;
  int clock_seconds_ = 1800;
  int64_t now_ms_ = 1000;
  int64_t last_write_ms_ = 0;
  std::string stream_;
  std::set<size_t> connection_starts_ = {0};
  std::set<size_t> quiet_points_;
  std::vector<std::string> published_;
};

}  // namespace

int RunCaptureWriterInput(const uint8_t* data, size_t size) {
  Run run;
  size_t i = 0;
  const auto next = [&]() -> int { return i < size ? data[i++] : 0; };
  while (i < size) {
    // Remainders 0 to 3 all write, so half of the step values feed data. The bytes 4, 14 wait 14
    // steps; an operand missing at the end of the input reads as 0.
    const int step = data[i++] % 8;
    switch (step) {
      case 4:
        run.Wait(next());
        break;
      case 5:
        run.EndConnection();
        break;
      case 6:
        run.MoveClock(next() - 128);
        break;
      case 7:
        run.Restart();
        break;
      default: {
        const size_t n = std::min<size_t>(static_cast<size_t>(next()) + 1, size - i);
        if (n > 0) run.Write(data + i, n);
        i += n;
      }
    }
  }
  run.Finish();
  return 0;
}

}  // namespace tollaven
