/*
 * Passes jobs from the thread that commits them to a worker thread through a ring of batches, and
 * wraps a database connection so that both threads can use it, one call at a time. Rows gather in
 * the batch that published_ selects; Commit closes them into a job, Publish gives a full batch
 * away, and Loop runs it and counts it in done_. These two counters decide which thread owns a
 * batch, so its contents are read and written without a lock. Drain has to come before the
 * destructor if the committed jobs are all to run.
 */
#include "export/hand_over_queue.h"

#include <system_error>
#include <utility>

namespace tollaven {

HandOverQueue::HandOverQueue(Run run) : run_(std::move(run)) {
  for (Batch& batch : batches_) {
    batch.text.reserve(kTextPerBatch);
    batch.jobs.reserve(kJobsPerBatch);
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    inline_ = true;  // the same jobs in the same order, on this thread
  }
}

HandOverQueue::~HandOverQueue() {
  // Not joinable when the jobs ran inline: there is no thread to wake or wait for.
  if (!thread_.joinable()) return;
  {
    // Under the mutex, so that the change cannot fall between the thread's test of its condition
    // and its sleep; the wake-up would be lost and the join would not return.
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  // Whatever was not drained is skipped: the export is on its way out of a failure.
  stopped_.store(true, std::memory_order_release);
  changed_.notify_all();
  thread_.join();
}

bool HandOverQueue::OpenIsEmpty() const {
  const Batch& batch = Filling();
  return batch.rows.size() == batch.committed_rows;
}

void HandOverQueue::Add(int32_t rowid, std::string_view prefix, std::string_view line1,
                        std::string_view line2, std::string_view line3) {
  Batch& batch = Filling();
  const std::string_view texts[4] = {prefix, line1, line2, line3};
  Row row{rowid, {}};
  for (size_t i = 0; i < 4; ++i) {
    // The texts go in without separators, so the sizes alone find them again: sizes 1, 0, 8 and 3
    // put them at offsets 0, 1, 1 and 9, and the next row at 12.
    batch.text.append(texts[i]);
    row.sizes[i] = static_cast<uint32_t>(texts[i].size());
  }
  batch.rows.push_back(row);
}

void HandOverQueue::Commit(HandOverTask task) {
  Batch& batch = Filling();
  // A job may have no rows; its count is then 0 and only its task matters.
  batch.jobs.push_back(Job{task, batch.rows.size() - batch.committed_rows});
  batch.committed_rows = batch.rows.size();
  // Tested only at the end of a job, so the text can pass kTextPerBatch by what the last job
  // added.
  if (batch.jobs.size() >= kJobsPerBatch || batch.text.size() >= kTextPerBatch) Publish();
}

std::exception_ptr HandOverQueue::Drain() {
  // Without a committed job nothing is published, and the rows of an open job stay where they are.
  if (!Filling().jobs.empty()) Publish();
  if (!inline_) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Equal counters mean that the thread has finished with every batch; the mutex it held to set
    // done_ also makes its write of error_ visible here.
    changed_.wait(hold, [&] { return done_ == published_; });
  }
  return error_;
}

// Needs at least one committed job in the batch. Commit leaves no open rows behind, so only a
// Drain in the middle of a job has some to carry over. They are copied out before published_
// moves, because after that the batch is the thread's.
void HandOverQueue::Publish() {
  // The rows of the open job go on with it into the next batch.
  Batch& full = Filling();
  std::string open_text;
  std::vector<Row> open_rows;
  if (full.rows.size() > full.committed_rows) {
    size_t offset = 0;
    for (size_t i = 0; i < full.committed_rows; ++i) {
      for (const uint32_t size : full.rows[i].sizes) offset += size;
    }
    open_text.assign(full.text, offset);
    open_rows.assign(full.rows.begin() + static_cast<std::ptrdiff_t>(full.committed_rows),
                     full.rows.end());
    full.text.resize(offset);
    full.rows.resize(full.committed_rows);
  }
  if (inline_) {
    RunBatch(full);
    ++published_;
    done_ = published_;
  } else {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++published_;
    }
    changed_.notify_all();
    // The next batch is filled once the thread is done with what it held before.
    std::unique_lock<std::mutex> hold(mutex_);
    // With four slots, published_ at 4 and done_ at 0 means that slot 0 is still in use, so this
    // waits; done_ at 1 gives 3 and frees it.
    changed_.wait(hold, [&] { return published_ - done_ < kBatches; });
  }
  Batch& next = Filling();
  next.Clear();
  next.text.append(open_text);
  next.rows.assign(open_rows.begin(), open_rows.end());
}

void HandOverQueue::RunBatch(Batch& batch) {
  size_t row = 0;
  size_t offset = 0;
  for (const Job& job : batch.jobs) {
    // Tested before each job: a stop skips the jobs that follow but does not cut short the one
    // running.
    if (Stopped()) return;
    group_.clear();
    for (const size_t end = row + job.rows; row < end; ++row) {
      const Row& r = batch.rows[row];
      std::string_view texts[4];
      for (size_t i = 0; i < 4; ++i) {
        texts[i] = std::string_view(batch.text).substr(offset, r.sizes[i]);
        offset += r.sizes[i];
      }
      group_.Add(r.rowid, texts[0], texts[1], texts[2], texts[3]);
    }
    try {
      if (!run_(job.task, group_)) stopped_.store(true, std::memory_order_release);
    } catch (...) {
      // Kept for Drain, since an exception that left the thread's function would terminate the
      // program. It is set once at most, as no job runs after it.
      error_ = std::current_exception();
      stopped_.store(true, std::memory_order_release);
    }
  }
}

void HandOverQueue::Loop() {
  for (size_t next = 0;; ++next) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // Batches published before quit_ are still taken in turn, but their jobs are skipped once
      // stopped_ is set.
      changed_.wait(hold, [&] { return quit_ || published_ > next; });
      if (published_ <= next) return;
    }
    // Run without the mutex, so that the committing thread can publish further batches meanwhile.
    RunBatch(batches_[next % kBatches]);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = next + 1;
    }
    changed_.notify_all();
  }
}

namespace {

// A statement of a SerializedConnection: each call holds the connection's mutex.
class SerializedStatement final : public Statement {
 public:
  // The mutex is not recursive: a thread that already holds it must not call or destroy this
  // statement.
  SerializedStatement(std::unique_ptr<Statement> inner, std::mutex& mutex)
      : inner_(std::move(inner)), mutex_(mutex) {}
  ~SerializedStatement() override {
    std::lock_guard<std::mutex> hold(mutex_);
    // Reset by hand, because members are destroyed after the destructor's body, when the lock is
    // already released.
    inner_.reset();
  }
  SerializedStatement(const SerializedStatement&) = delete;
  SerializedStatement& operator=(const SerializedStatement&) = delete;

  void BindInt(int index, int64_t value) override {
    std::lock_guard<std::mutex> hold(mutex_);
    inner_->BindInt(index, value);
  }
  void BindText(int index, std::string_view value) override {
    std::lock_guard<std::mutex> hold(mutex_);
    inner_->BindText(index, value);
  }
  void BindTextView(int index, std::string_view value) override {
    std::lock_guard<std::mutex> hold(mutex_);
    inner_->BindTextView(index, value);
  }
  bool Step() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->Step();
  }
  void Reset() override {
    std::lock_guard<std::mutex> hold(mutex_);
    inner_->Reset();
  }
  int64_t ColumnInt(int column) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->ColumnInt(column);
  }
  std::string ColumnText(int column) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->ColumnText(column);
  }
  std::string_view ColumnView(int column) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->ColumnView(column);
  }
  std::string_view ColumnHead(int column, size_t characters) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->ColumnHead(column, characters);
  }
  int ColumnIndex(std::string_view name) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return inner_->ColumnIndex(name);
  }

 private:
  std::unique_ptr<Statement> inner_;
  std::mutex& mutex_;
};

}  // namespace

void SerializedConnection::Open(const std::string& connection_string) {
  std::lock_guard<std::mutex> hold(mutex_);
  inner_.Open(connection_string);
}

void SerializedConnection::OpenReadOnly(const std::string& connection_string) {
  std::lock_guard<std::mutex> hold(mutex_);
  inner_.OpenReadOnly(connection_string);
}

bool SerializedConnection::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inner_.IsOpen();
}

void SerializedConnection::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  inner_.Close();
}

std::string SerializedConnection::DatabasePath() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inner_.DatabasePath();
}

int64_t SerializedConnection::LongestValue() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inner_.LongestValue();
}

void SerializedConnection::Execute(const std::string& sql, std::string_view kind) {
  // The lock covers this one call; a transaction made of several calls does not keep other
  // threads' calls out.
  std::lock_guard<std::mutex> hold(mutex_);
  inner_.Execute(sql, kind);
}

std::unique_ptr<Statement> SerializedConnection::Prepare(const std::string& sql,
                                                         std::string_view kind) {
  std::unique_ptr<Statement> inner;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    inner = inner_.Prepare(sql, kind);
  }
  try {
    return std::make_unique<SerializedStatement>(std::move(inner), mutex_);
  } catch (...) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A failed allocation leaves the statement in inner, and the unwinding would destroy it
    // without the mutex.
    inner.reset();
    throw;
  }
}

}  // namespace tollaven
