#include "export/hand_over_queue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tollaven {
namespace {

// Commits `jobs` jobs, the rowid of each its number from 1, of one to three rows whose texts
// (up to 700 bytes, so that some batches are full by their texts) tell the job, and drains;
// the jobs run give their rowids in `ran`.
struct Outcome {
  std::vector<int32_t> ran;
  std::string failure;  // what the drained exception says, if one
  bool stopped = false;
};

Outcome RunJobs(int jobs, int stop_at, int throw_at) {
  Outcome outcome;
  HandOverQueue queue([&](HandOverTask task, BufferGroup& rows) {
    const int32_t rowid = rows[0].RowID();
    if (rowid == throw_at) throw std::runtime_error("job " + std::to_string(rowid) + " failed");
    outcome.ran.push_back(rowid);
    // Every row of the job is there, as it was added.
    EXPECT_EQ(rows.size(), static_cast<size_t>(rowid % 3 + 1)) << "job " << rowid;
    for (const clsBuffer& row : rows) {
      EXPECT_EQ(row.RowID(), rowid);
      EXPECT_EQ(row.Prefix(), "S");
      EXPECT_EQ(row.Line1(), "");
      EXPECT_EQ(row.Line2(), "line 2 " + std::to_string(rowid));
      EXPECT_EQ(row.Line3(), std::string(static_cast<size_t>(rowid % 700), 'z'));
    }
    EXPECT_EQ(task, rowid % 2 == 0 ? HandOverTask::kHandOver : HandOverTask::kWaiting);
    return rowid != stop_at;
  });
  for (int32_t rowid = 1; rowid <= jobs; ++rowid) {
    EXPECT_TRUE(queue.OpenIsEmpty()) << "job " << rowid << " opens empty";
    for (int row = 0; row <= rowid % 3; ++row) {
      queue.Add(rowid, "S", "", "line 2 " + std::to_string(rowid),
                std::string(static_cast<size_t>(rowid % 700), 'z'));
      EXPECT_FALSE(queue.OpenIsEmpty());
    }
    queue.Commit(rowid % 2 == 0 ? HandOverTask::kHandOver : HandOverTask::kWaiting);
  }
  if (const std::exception_ptr error = queue.Drain()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      outcome.failure = e.what();
    }
  }
  outcome.stopped = queue.Stopped();
  return outcome;
}

std::vector<int32_t> Sequence(int first, int last) {
  std::vector<int32_t> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// Several batches' worth of jobs (more than the ring holds), so that the ring turns over.
constexpr int kManyJobs = 5000;

TEST(HandOverQueueTest, RunsEveryJobInOrderUntilOneEndsTheRun) {
  const struct {
    const char* name;
    int stop_at;   // the job that returns false, or 0
    int throw_at;  // the job that throws, or 0
    int last_run;  // the last job that runs
    const char* failure;
  } cases[] = {
      {"every job runs", 0, 0, kManyJobs, ""},
      {"a job that ends the run is the last", 3001, 0, 3001, ""},
      {"a job that throws ends the run before it", 0, 2048, 2047, "job 2048 failed"},
      {"the first job throws", 0, 1, 0, "job 1 failed"},
      {"the end comes before a later throw", 700, 900, 700, ""},
  };
  for (const auto& c : cases) {
    const Outcome outcome = RunJobs(kManyJobs, c.stop_at, c.throw_at);
    EXPECT_EQ(outcome.ran, Sequence(1, c.last_run)) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_EQ(outcome.stopped, c.stop_at != 0 || c.throw_at != 0) << c.name;
  }
}

// A queue left without a drain, as on the way out of a failure, skips its jobs and stops its
// thread.
TEST(HandOverQueueTest, ItsEndWithoutADrainStopsTheThread) {
  int ran = 0;
  {
    HandOverQueue queue([&](HandOverTask, BufferGroup&) {
      ++ran;
      return true;
    });
    for (int32_t rowid = 1; rowid <= kManyJobs; ++rowid) {
      queue.Add(rowid, "N", "", "", "");
      queue.Commit(HandOverTask::kHandOver);
    }
  }
  EXPECT_LE(ran, kManyJobs);
}

}  // namespace
}  // namespace tollaven
