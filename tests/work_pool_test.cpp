// The pool that runs files and the chunks they split off.
#include "platform/stop_signals.h"
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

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

// A caller told to stop while it waits (its idle function raises): the
// tasks not started are skipped, and Run returns only once those running
// have ended, since they use the caller's data.
TEST(WorkPool, AnIdleFunctionThatRaisesEndsTheRoundAfterTheRunningTasks) {
  WorkPool pool(2);
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  EXPECT_THROW(pool.Run(
                   200,
                   [&](size_t) {
                     ++started;
                     ++running;
                     std::this_thread::sleep_for(3ms);
                     --running;
                   },
                   [] { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(running, 0);
  EXPECT_LT(started, 200);
}

TEST(WorkPool, AJobThatThrowsEndsAloneAndIsHandedToItsFailure) {
  std::atomic<int> ran{0};
  std::atomic<int> caught{0};
  size_t unclaimed = 0;
  {
    WorkPool pool(2);
    for (int i = 0; i < 20; ++i) {
      pool.Submit(
          [&, i] {
            if (i % 5 == 0) throw std::bad_alloc();
            ++ran;
          },
          [&](std::exception_ptr error) {
            try {
              std::rethrow_exception(error);
            } catch (const std::bad_alloc&) {
              ++caught;
            }
          });
    }
    // Nobody takes this one, nor the one whose handler throws: they are counted.
    pool.Submit([] { throw std::runtime_error("no handler"); });
    pool.Submit([] { throw std::bad_alloc(); }, [](std::exception_ptr) { throw std::bad_alloc(); });
    pool.Submit([&] { ++ran; });
    pool.Run(3, [&](size_t) { ++ran; }, {});
    while (ran < 16 + 3 + 1) std::this_thread::sleep_for(1ms);
    // The jobs after a failing one may end before the failing one is
    // counted on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.failedJobs() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    unclaimed = pool.failedJobs();
  }
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(caught, 4);
  EXPECT_EQ(unclaimed, 2u);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The address space this process uses now.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE));
}

// In a child process under an address-space limit: a pool of 64 threads,
// whose stacks do not fit, and 100 jobs with tasks. Exits 0 when every job
// and task ran, with fewer threads than asked for.
[[noreturn]] void PoolUnderLimit(rlim_t room) {
  const rlimit limit{AddressSpaceInUse() + room, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);
  std::atomic<int> tasks{0};
  int threads = 0;
  {
    WorkPool pool(64);
    threads = pool.threads();
    for (int i = 0; i < 100; ++i) pool.Submit([&] { pool.Run(3, [&](size_t) { ++tasks; }, {}); });
  }
  std::_Exit(tasks != 300 ? 11 : threads >= 64 ? 12 : 0);
}

TEST(WorkPoolDeathTest, ThreadsThatCannotBeMadeMeanAFewerOfThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Room for a few threads' stacks (8 MiB each, as a rule), and for none.
  EXPECT_EXIT(PoolUnderLimit(rlim_t{40} << 20), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(PoolUnderLimit(rlim_t{2} << 20), ::testing::ExitedWithCode(0), "");
}
#endif

#ifndef _WIN32
// A Ctrl-C (or a kill) reaches the run as a call on the waiting thread,
// the first apart from those after it.
TEST(StopSignals, TheFirstRequestAndTheOnesAfterIt) {
  std::atomic<int> first{0};
  std::atomic<int> again{0};
  std::atomic<int> agains{0};
  {
    StopSignals signals([&](int signal) { first = signal; },
                        [&](int signal) {
                          again = signal;
                          ++agains;
                        });
    // Here, with the signals blocked, the threads started now block them too.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    for (int i = 0; i < 2000 && first == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(first, SIGTERM);
    EXPECT_EQ(agains, 0);
    for (int signal : {SIGINT, SIGHUP}) {
      const int before = agains;
      ::kill(::getpid(), signal);
      for (int i = 0; i < 2000 && agains == before; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(again, signal);
    }
  }
  EXPECT_EQ(first, SIGTERM);
  EXPECT_EQ(agains, 2);
}
#endif

struct QuotaCase {
  const char* text;
  std::optional<int> cpus;
  friend void PrintTo(const QuotaCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuota, RoundsUpToWholeCpus) { EXPECT_EQ(CpusOfCpuMax(GetParam().text), GetParam().cpus); }

INSTANTIATE_TEST_SUITE_P(CpuMax, CgroupQuota,
                         ::testing::Values(QuotaCase{"max 100000\n", std::nullopt},
                                           QuotaCase{"200000 100000\n", 2}, QuotaCase{"150000 100000", 2},
                                           QuotaCase{"50000 100000", 1}, QuotaCase{"1000 100000", 1},
                                           QuotaCase{"400000 50000", 8}, QuotaCase{"300000", 3},
                                           QuotaCase{"", std::nullopt}, QuotaCase{"12x 100000", std::nullopt},
                                           QuotaCase{"100000 0", std::nullopt}));

TEST(UsableCpus, VersionOneQuotaAndNone) {
  EXPECT_EQ(CpusOfQuota(-1, 100000), std::nullopt);  // cpu.cfs_quota_us of -1: no quota
  EXPECT_EQ(CpusOfQuota(250000, 100000), 3);
}

#ifndef _WIN32
// As under taskset: a thread allowed on fewer CPUs sees that many.
TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  EXPECT_LE(UsableCpus(), static_cast<int>(allowed.size()));
  for (size_t want : {size_t{1}, size_t{2}}) {
    if (allowed.size() < want) continue;
    int seen = 0;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &some);
      if (::sched_setaffinity(0, sizeof some, &some) == 0) seen = UsableCpus();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(want));
  }
}
#endif

}  // namespace
}  // namespace sorvane
