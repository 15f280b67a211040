// The pool that runs files and the chunks they split off.
#include "engine/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvane {
namespace {

using namespace std::chrono_literals;

struct PoolCase {
  int threads;
  size_t tasks;
};

class WorkPoolRun : public ::testing::TestWithParam<PoolCase> {};

TEST_P(WorkPoolRun, EveryTaskRunsExactlyOnceAndTheCallerWaitsForAll) {
  const PoolCase c = GetParam();
  WorkPool pool(c.threads);
  std::vector<std::atomic<int>> runs(c.tasks);
  std::atomic<int> idles{0};
  pool.Run(
      c.tasks,
      [&](size_t i) {
        std::this_thread::sleep_for(1ms);
        ++runs[i];
      },
      [&] { ++idles; });
  for (size_t i = 0; i < c.tasks; ++i) EXPECT_EQ(runs[i], 1) << "task " << i;
  // The calling thread is not in the pool: it only waited, and kept its
  // window alive while it did.
  if (c.tasks > static_cast<size_t>(c.threads) * 10) {
    EXPECT_GT(idles, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkPoolRun,
                         ::testing::Values(PoolCase{1, 0}, PoolCase{1, 1}, PoolCase{1, 50}, PoolCase{2, 3},
                                           PoolCase{8, 200}));

TEST(WorkPool, JobsThatSplitWorkNeverPassThePoolsWidth) {
  constexpr int kThreads = 3;
  std::atomic<int> busy{0};
  std::atomic<int> most{0};
  std::atomic<int> tasksRun{0};
  auto enter = [&] {
    const int now = ++busy;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
  };
  {
    WorkPool pool(kThreads);
    for (int job = 0; job < 12; ++job) {
      pool.Submit([&] {
        enter();
        std::this_thread::sleep_for(1ms);
        --busy;
        // Tasks run on the pool's threads, the job's own among them.
        pool.Run(
            8,
            [&](size_t) {
              enter();
              std::this_thread::sleep_for(1ms);
              ++tasksRun;
              --busy;
            },
            {});
      });
    }
  }  // waits for every job
  EXPECT_EQ(tasksRun, 12 * 8);
  EXPECT_LE(most, kThreads);
}

TEST(WorkPool, AOneThreadPoolRunsTheTasksOfItsOwnJob) {
  std::atomic<int> tasksRun{0};
  {
    WorkPool pool(1);
    pool.Submit([&] { pool.Run(5, [&](size_t) { ++tasksRun; }, {}); });
  }
  EXPECT_EQ(tasksRun, 5);
}

TEST(WorkPool, AFailingTaskIsRaisedOnceAllHaveEnded) {
  WorkPool pool(4);
  std::atomic<int> running{0};
  std::atomic<int> endedAfterFailure{0};
  EXPECT_THROW(pool.Run(
                   40,
                   [&](size_t i) {
                     ++running;
                     std::this_thread::sleep_for(2ms);
                     --running;
                     if (i == 3) throw std::runtime_error("chunk failed");
                     ++endedAfterFailure;
                   },
                   {}),
               std::runtime_error);
  EXPECT_EQ(running, 0);  // nothing still runs once Run has raised
  EXPECT_LT(endedAfterFailure, 39);  // the tasks not yet started were skipped
}

}  // namespace
}  // namespace sorvane
