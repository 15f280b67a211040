// A fixed set of threads for two kinds of work: jobs (a whole file each, in
// the order they are submitted) and the tasks that a running job splits off
// through HelperThreads::Run (the chunks of a large body's compression) or
// posts to run beside it (HelperThreads::Post).
// Tasks always go before jobs, so a file that has started finishes before a
// new one starts, and the number of busy threads never passes the pool's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/resources.h"

namespace sorvane {

class WorkPool final : public HelperThreads {
 public:
  explicit WorkPool(int threads);
  // Waits for every submitted job, then ends the threads.
  ~WorkPool() override;
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues a job. A job must not let an exception escape.
  void Submit(std::function<void()> job);

  // A pool thread that calls this runs its own tasks too, and so stays one
  // busy thread; any other thread (a window's) only waits, calling idle().
  void Run(size_t count, const std::function<void(size_t)>& task,
           const std::function<void()>& idle) override;
  int Width() const override { return static_cast<int>(threads_.size()); }
  // A posted task goes with the tasks, before every job.
  bool RunsBeside() const override { return true; }
  void Post(std::function<void()> task) override;

 private:
  struct TaskGroup;

  void Work();
  // Runs one unclaimed task of group; false when none is left to claim.
  // Called with lock held; releases it while the task runs.
  bool RunOneTask(TaskGroup& group, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;      // pool threads: work arrived, or stop
  std::condition_variable finished_;  // callers of Run: a task ended
  std::deque<std::shared_ptr<TaskGroup>> groups_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace sorvane
