#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollaven {

class AppendFile;
class AppendFiles;
class CaptureFileNames;
class Clock;
class FileSystem;

// When a writer syncs and publishes. Times on the monotonic clock, in milliseconds.
struct WriterLimits {
  // Bytes written are synced at the latest this long after the first of them arrived.
  int64_t sync_ms = 200;
  // A file is published once the source was quiet this long, whatever its data ends with.
  int64_t quiet_ms = 5000;
  // A file open this long is published at the next line that opens a record.
  int64_t publish_ms = 30000;
  // A file this big is published at the next line that opens a record; at twice this size at
  // the next line start, and without any line end in sight at that size exactly.
  int64_t max_file_bytes = 16 * 1024 * 1024;
  bool operator==(const WriterLimits&) const = default;
};

// The largest max_file_bytes, in whole KiB, at which every file (at most twice that size) is
// one that the service reads, where it reads files of up to `largest_read` bytes.
int64_t LargestMaxFileBytes(int64_t largest_read);

// Whether a line that begins with this character opens a record: anything but a blank, "&" or
// the end of an empty line.
bool OpensRecord(char first);

// The capture files of one source: its bytes appended exactly as received to
// "<name>.med.part" in the data folder, a name from CaptureFileNames that no file has, and
// published by renaming that file to "<name>.med" (with "_<nnn>" added when someone took that
// name meanwhile), never replacing a file. A file is published at the start of a record (a line
// that opens one) once it is due, after a quiet time whatever its data ends with, and at once when
// the source's connection ends; a record is therefore cut only where its source was lost, or quiet
// for the quiet time, in the middle of it. A file holds the bytes of one connection only: the next
// connection always begins a new file. An empty file is never published.
//
// The writer keeps no bytes: what Write gets is in the file when Write returns, or, after a
// failure, in the writer's retry queue until Retry puts it there. Errors of the file system
// throw out of Write, ConnectionEnded, OnTimer, Retry and Close with their cause; the writer
// stays usable and what did not happen (the bytes, the publication) waits for Retry. The file
// system, the append files and the clock (the wall clock that names the files) belong to the
// caller and must outlive the writer, and so do the names when given (without them the writer
// has names of its own, kept in memory only).
class CaptureFileWriter {
 public:
  CaptureFileWriter(FileSystem& fs, AppendFiles& files, const Clock& wall_clock,
                    std::string data_folder, int32_t site, WriterLimits limits,
                    CaptureFileNames* names = nullptr);
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Appends bytes read at `now_ms`; publishes the current file first where a record begins in
  // them and the current file is due (its time is up or it is full). Throws when writing
  // fails; the bytes not written are kept for Retry, and further Writes add to them.
  void Write(std::string_view data, int64_t now_ms);
  // The source's connection or device is gone (lost, closed, replaced or reopened): the
  // current file ends with the last byte it got, cut record and all, and is published now; the
  // next byte begins a new file. Behind a failed write the end waits in the retry queue after
  // the bytes, and happens when Retry has written them. Throws when publishing fails; the file
  // then takes no more bytes and is published by Retry, OnTimer or the next Write.
  void ConnectionEnded(int64_t now_ms);
  // Does what a failure left undone: writes the bytes kept and publishes a file that is
  // closed to new bytes. Throws when that fails again.
  void Retry(int64_t now_ms);
  // Bytes waiting for Retry.
  size_t pending_bytes() const;

  // Does what fell due by `now_ms`: the sync, the publication after a quiet time, marking the
  // file due for publication at the next record.
  void OnTimer(int64_t now_ms);
  // When OnTimer next has something to do; nullopt when nothing will fall due without data.
  std::optional<int64_t> NextDeadline() const;

  // The end of the last connection: syncs the current file and publishes it, whatever its data
  // ends with (an empty one is removed). A file whose bytes could not all be written stays a
  // ".part" file (synced), which the next start publishes as it is.
  void Close();

  // The names of the files published so far, oldest first (for the tests and the status).
  const std::vector<std::string>& published() const { return published_; }
  // The current ".part" file's path; empty when none is open.
  const std::string& part_path() const { return part_path_; }

  // Called once for each ".part" file that someone removed, or replaced by another, before it
  // was published, with a description that names it and the bytes lost with it; the writer has
  // then begun again, the next bytes in a new file. May be empty.
  std::function<void(const std::string&)> on_file_lost;

 private:
  // Bytes kept after a failure, and whether the connection they came from ended after them.
  struct Pending {
    std::string bytes;
    bool ends_connection = false;
  };
  // Writes what is queued, in order, and ends the connections queued after it.
  void Flush(int64_t now_ms);
  // Writes `data` and removes what was written from it, also when that fails part-way.
  void WriteNow(std::string_view& data, int64_t now_ms);
  // Appends the first `count` bytes of `data` and removes what was written from `data`, also
  // when the write fails part-way.
  void Append(std::string_view& data, size_t count, int64_t now_ms);
  void EndConnectionNow();
  void OpenFile(int64_t now_ms);
  void SyncFile();
  void Publish();
  // The current file is gone from the folder: forgets it and reports it (on_file_lost).
  void Abandon();

  FileSystem& fs_;
  AppendFiles& files_;
  const Clock& wall_clock_;
  std::string data_folder_;
  int32_t site_id_;
  std::string site_;
  WriterLimits limits_;
  std::unique_ptr<CaptureFileNames> own_names_;
  CaptureFileNames& names_;

  std::unique_ptr<AppendFile> file_;
  std::string part_path_;
  int64_t file_bytes_ = 0;
  int64_t opened_ms_ = 0;
  int64_t last_data_ms_ = 0;
  std::optional<int64_t> unsynced_since_ms_;
  // The last byte written (to any file of this connection) ended a line; true before the
  // first byte of a connection.
  bool at_line_start_ = true;
  // The current file is due: it is published where the next record begins.
  bool due_ = false;
  // The current file takes no more bytes: its connection ended, and its publication failed.
  bool closed_to_bytes_ = false;
  std::deque<Pending> pending_;
  std::vector<std::string> published_;
};

// What PublishLeftoverParts did.
struct LeftoverParts {
  std::vector<std::string> published;  // the ".med" names given
  std::vector<std::string> removed;    // empty ".part" files removed
  // Entries of a ".part" name that are no file of the capture's (a link, a FIFO, a device),
  // removed by their names, each with what it was: "7_....med.part (a symbolic link)".
  std::vector<std::string> removed_not_files;
  std::vector<std::string> errors;  // one description per file that could not be published
};

// Publishes every "<site>_....med.part" file that a run before this one left in the data
// folder, as it is: synced first, then renamed to its ".med" name (never replacing), then the
// folder synced. An empty one is removed. An entry of such a name that is not a regular file
// (a link, a FIFO, a device: no run of the capture leaves one) is removed by its name, never
// followed, and listed. A file that fails (one that cannot be synced or renamed) is left where
// it is and its error listed; the others go on. Throws only when the folder cannot be listed or
// synced.
LeftoverParts PublishLeftoverParts(FileSystem& fs, AppendFiles& files,
                                   const std::string& data_folder);

}  // namespace tollaven
