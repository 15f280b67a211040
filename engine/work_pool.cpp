#include "engine/work_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace sorvane {
namespace {

// The pool the current thread belongs to, if any.
thread_local const WorkPool* currentPool = nullptr;

// How long a caller of Run waits between two calls of its idle function.
constexpr std::chrono::milliseconds kIdleInterval{5};

}  // namespace

struct WorkPool::TaskGroup {
  TaskGroup(size_t count, const std::function<void(size_t)>& task) : count(count), task(task) {}
  // A posted task: the group owns it, and nobody waits for it.
  explicit TaskGroup(std::function<void()> posted)
      : count(1), owned([posted = std::move(posted)](size_t) { posted(); }), task(owned) {}
  const size_t count;
  const std::function<void(size_t)> owned;
  const std::function<void(size_t)>& task;
  size_t next = 0;  // the first task not yet claimed
  size_t done = 0;  // tasks that have ended
  std::exception_ptr error;
};

WorkPool::WorkPool(int threads) {
  const int count = std::max(1, threads);
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins, once the queues are empty
}

void WorkPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    groups_.push_back(std::make_shared<TaskGroup>(std::move(task)));
  }
  wake_.notify_one();
}

void WorkPool::Work() {
  currentPool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !groups_.empty() || !jobs_.empty(); });
    if (!groups_.empty()) {
      const std::shared_ptr<TaskGroup> group = groups_.front();
      RunOneTask(*group, lock);
    } else if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    } else {
      return;  // stopping, and nothing is left
    }
  }
}

bool WorkPool::RunOneTask(TaskGroup& group, std::unique_lock<std::mutex>& lock) {
  if (group.next >= group.count) return false;
  const size_t index = group.next++;
  if (group.next == group.count) {
    // Every task is claimed: the group leaves the queue.
    groups_.erase(std::find_if(groups_.begin(), groups_.end(),
                               [&](const std::shared_ptr<TaskGroup>& g) { return g.get() == &group; }));
  }
  // After a failure the tasks left are claimed but not run.
  const bool skip = group.error != nullptr;
  lock.unlock();
  std::exception_ptr error;
  if (!skip) {
    try {
      group.task(index);
    } catch (...) {
      error = std::current_exception();
    }
  }
  lock.lock();
  if (error && !group.error) group.error = error;
  if (++group.done == group.count) finished_.notify_all();
  return true;
}

void WorkPool::Run(size_t count, const std::function<void(size_t)>& task,
                   const std::function<void()>& idle) {
  if (count == 0) return;
  const auto group = std::make_shared<TaskGroup>(count, task);
  std::unique_lock lock(mutex_);
  groups_.push_back(group);
  wake_.notify_all();
  if (currentPool == this) {
    while (RunOneTask(*group, lock)) {
    }
  }
  while (!finished_.wait_for(lock, kIdleInterval, [&] { return group->done == group->count; })) {
    lock.unlock();
    if (idle) idle();
    lock.lock();
  }
  if (group->error) std::rethrow_exception(group->error);
}

}  // namespace sorvane
