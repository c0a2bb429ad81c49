#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cdr/buffer.h"
#include "platform/database.h"

namespace tollaven {

// What the export asks of its writer, for the rows read back of a site.
enum class HandOverTask {
  kTrunkStart,      // a trunk begins
  kHandOver,        // the rows are a group to hand over
  kLegWithoutCall,  // the one row is a leg without its call, to set aside
  kWaiting,         // the rows wait at the end of their trunk (the open group or the "A" rows)
  kTrunkEnd,        // the trunk's rows were all read
};

// The jobs of one site, run in the order they were committed on a thread of its own, while the
// thread that commits them reads the next rows back. The jobs go in batches through a small
// ring: each batch keeps its rows' texts one after the other in one buffer, which the thread
// copies into a group of its own for each job, so that the two threads share few cache lines
// and a row costs no allocation once the ring is warm.
//
// `run` does a job on the rows given to it and returns false when no later job is to run (the
// site's file failed). A job that throws ends the run too: the jobs after it are skipped, and
// Drain gives its exception. When no thread can be started, each batch runs on the committing
// thread as it is complete, with the same results. All but `run` are for the one thread that
// made the queue; the destructor stops the thread and waits for it.
class HandOverQueue {
 public:
  using Run = std::function<bool(HandOverTask, BufferGroup&)>;
  explicit HandOverQueue(Run run);
  ~HandOverQueue();
  HandOverQueue(const HandOverQueue&) = delete;
  HandOverQueue& operator=(const HandOverQueue&) = delete;

  // Whether the open job, the one being filled, has no row yet.
  bool OpenIsEmpty() const;
  // Appends a row to the open job; its texts are copied.
  void Add(int32_t rowid, std::string_view prefix, std::string_view line1, std::string_view line2,
           std::string_view line3);
  void Add(const clsBuffer& record) {
    Add(record.RowID(), record.Prefix(), record.Line1(), record.Line2(), record.Line3());
  }
  // Commits the open job as `task`; the next job opens empty. Waits while the ring is full.
  void Commit(HandOverTask task);
  // Runs every job committed so far and waits for them; gives the exception of the job that
  // ended the run, if one threw. The open job is not committed.
  std::exception_ptr Drain();
  // Whether the run has ended (a job returned false or threw): later jobs are skipped.
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kBatches = 4;
  static constexpr size_t kJobsPerBatch = 512;
  static constexpr size_t kTextPerBatch = 128 * 1024;
  struct Row {
    int32_t rowid;
    uint32_t sizes[4];  // of the prefix and the three lines, which follow each other in text
  };
  struct Job {
    HandOverTask task;
    size_t rows;  // the job's rows follow those of the jobs before it
  };
  // On cache lines of its own: the thread reads one batch while the next is being filled.
  struct alignas(128) Batch {
    std::string text;
    std::vector<Row> rows;
    std::vector<Job> jobs;
    size_t committed_rows = 0;
    void Clear() {
      text.clear();
      rows.clear();
      jobs.clear();
      committed_rows = 0;
    }
  };

  Batch& Filling() { return batches_[published_ % kBatches]; }
  const Batch& Filling() const { return batches_[published_ % kBatches]; }
  void Publish();
  void RunBatch(Batch& batch);
  void Loop();

  Run run_;
  std::array<Batch, kBatches> batches_;
  BufferGroup group_;  // the rows of the job running, on the queue's thread
  alignas(128) std::mutex mutex_;
  std::condition_variable changed_;
  size_t published_ = 0;  // the batches handed to the thread, guarded by mutex_
  size_t done_ = 0;       // the batches it finished, guarded by mutex_
  bool quit_ = false;     // guarded by mutex_
  std::exception_ptr error_;
  std::atomic<bool> stopped_{false};
  bool inline_ = false;
  std::thread thread_;
};

// A connection that several threads share, one call at a time: every call on it, and on the
// statements it prepares, holds `mutex` for its duration. A thread that uses the underlying
// connection directly holds the mutex itself. What a call gives (a view of a column) stays
// valid as the underlying statement's contract says; other statements do not change it.
class SerializedConnection final : public DatabaseConnection {
 public:
  SerializedConnection(DatabaseConnection& inner, std::mutex& mutex)
      : inner_(inner), mutex_(mutex) {}

  void Open(const std::string& connection_string) override;
  void OpenReadOnly(const std::string& connection_string) override;
  bool IsOpen() const override;
  void Close() override;
  std::string DatabasePath() const override;
  int64_t LongestValue() const override;
  void Execute(const std::string& sql, std::string_view kind) override;
  std::unique_ptr<Statement> Prepare(const std::string& sql, std::string_view kind) override;

 private:
  DatabaseConnection& inner_;
  std::mutex& mutex_;
};

}  // namespace tollaven
