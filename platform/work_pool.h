// A fixed set of threads for two kinds of work: jobs (a whole file each, in
// the order they are submitted) and the tasks that a running job splits off
// through HelperThreads::Run (the chunks of a large body's compression) or
// posts to run beside it (HelperThreads::Post).
// Tasks always go before jobs, so a file that has started finishes before a
// new one starts, and the number of busy threads never passes the pool's.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/resources.h"

namespace sorvane {

class WorkPool final : public HelperThreads {
 public:
  // Starts up to threads threads. One that the system cannot make (no
  // memory for its stack, a limit on threads) means a smaller pool, never a
  // failure; with none at all the pool runs its work on the threads that
  // hand it in.
  explicit WorkPool(int threads);
  // Waits for every submitted job, then ends the threads.
  ~WorkPool() override;
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues a job. An exception that escapes it (an allocation that failed
  // where nobody caught it) goes to failed, on the job's thread; without a
  // failed, or when failed itself throws, it is counted in failedJobs().
  // Either way the pool and its other jobs go on.
  void Submit(std::function<void()> job, std::function<void(std::exception_ptr)> failed = {});
  // Jobs whose exception nobody took.
  size_t failedJobs() const;
  // The threads the pool could start.
  int threads() const { return static_cast<int>(threads_.size()); }

  // A pool thread that calls this runs its own tasks too, and so stays one
  // busy thread; any other thread (a window's) only waits, calling idle().
  void Run(size_t count, const std::function<void(size_t)>& task,
           const std::function<void()>& idle) override;
  int Width() const override { return std::max(1, threads()); }
  // A posted task goes with the tasks, before every job; a pool without
  // threads of its own has nobody to run one beside the caller.
  bool RunsBeside() const override { return !threads_.empty(); }
  void Post(std::function<void()> task) override;

 private:
  struct TaskGroup;
  struct Job {
    std::function<void()> run;
    std::function<void(std::exception_ptr)> failed;
  };

  void Work();
  void RunJob(Job& job);
  // Runs one unclaimed task of group; false when none is left to claim.
  // Called with lock held; releases it while the task runs.
  bool RunOneTask(TaskGroup& group, std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable wake_;      // pool threads: work arrived, or stop
  std::condition_variable finished_;  // callers of Run: a task ended
  std::deque<std::shared_ptr<TaskGroup>> groups_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  size_t failedJobs_ = 0;
  std::vector<std::jthread> threads_;
};

// The CPUs this process may run on: those of its affinity mask
// (sched_getaffinity; GetProcessAffinityMask), fewer when a CPU quota caps
// it (a cgroup's cpu.max or version 1's cfs quota, the lowest of the cgroup
// and those above it; a job object's hard cap on Windows). At least 1.
int UsableCpus();

// The CPUs a quota of quota microseconds per period gives, rounded up (1.5
// CPUs' worth lets two threads run most of the time); nullopt for no quota
// (quota "max" or negative, a period of 0).
std::optional<int> CpusOfQuota(int64_t quota, int64_t period);

// CpusOfQuota for the text of a cgroup v2 cpu.max file ("150000 100000", "max 100000").
std::optional<int> CpusOfCpuMax(std::string_view text);

}  // namespace sorvane
