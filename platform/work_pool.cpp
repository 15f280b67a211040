#include "platform/work_pool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <new>
#include <system_error>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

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
  try {
    threads_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No more threads to be had: the pool makes do with those it has.
  } catch (const std::bad_alloc&) {
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins, once the queues are empty
}

void WorkPool::Submit(std::function<void()> job, std::function<void(std::exception_ptr)> failed) {
  Job entry{std::move(job), std::move(failed)};
  if (threads_.empty()) {
    RunJob(entry);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(entry));
  }
  wake_.notify_one();
}

void WorkPool::Post(std::function<void()> task) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    groups_.push_back(std::make_shared<TaskGroup>(std::move(task)));
  }
  wake_.notify_one();
}

size_t WorkPool::failedJobs() const {
  std::lock_guard lock(mutex_);
  return failedJobs_;
}

void WorkPool::RunJob(Job& job) {
  std::exception_ptr error;
  try {
    job.run();
    return;
  } catch (...) {
    error = std::current_exception();
  }
  bool taken = false;
  if (job.failed) {
    try {
      job.failed(error);
      taken = true;
    } catch (...) {
    }
  }
  if (!taken) {
    std::lock_guard lock(mutex_);
    ++failedJobs_;
  }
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
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      RunJob(job);
      job = {};  // what the job held goes before the lock is taken again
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
  if (threads_.empty()) {
    // No thread of the pool's own: the caller runs every task, and the
    // first failure ends the group as it would on the pool.
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  const auto group = std::make_shared<TaskGroup>(count, task);
  std::unique_lock lock(mutex_);
  groups_.push_back(group);
  wake_.notify_all();
  if (currentPool == this) {
    while (RunOneTask(*group, lock)) {
    }
  }
  while (!finished_.wait_for(lock, kIdleInterval, [&] { return group->done == group->count; })) {
    if (!idle || group->error) continue;
    lock.unlock();
    std::exception_ptr error;
    try {
      idle();
    } catch (...) {
      // The caller is asked to stop: the tasks not started are skipped, and
      // the ones running still end before Run returns, as they use the
      // caller's data.
      error = std::current_exception();
    }
    lock.lock();
    if (error && !group->error) group->error = error;
  }
  if (group->error) std::rethrow_exception(group->error);
}

}  // namespace sorvane

namespace sorvane {

std::optional<int> CpusOfQuota(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<int>(std::max<int64_t>(1, (quota + period - 1) / period));
}

std::optional<int> CpusOfCpuMax(std::string_view text) {
  const auto number = [](std::string_view word) -> std::optional<int64_t> {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
  };
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t space = text.find(' ');
  const std::optional<int64_t> quota = number(text.substr(0, space));
  // The period is optional in what is written to the file; 100 ms by default.
  const std::optional<int64_t> period = space == std::string_view::npos ? 100000 : number(text.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max", or no number
  return CpusOfQuota(*quota, *period);
}

namespace {

#ifndef _WIN32
std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lowest CPU quota of the cgroup this process is in and those above it.
std::optional<int> CgroupCpus() {
  std::optional<int> lowest;
  const auto take = [&](std::optional<int> cpus) {
    if (cpus && (!lowest || *cpus < *lowest)) lowest = cpus;
  };
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = ",";
    controllers.append(line, first + 1, second - first - 1);
    controllers += ',';
    std::string path = line.substr(second + 1);
    const bool unified = controllers == ",,";
    std::vector<std::string> roots;
    if (unified) {
      roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    } else if (controllers.find(",cpu,") != std::string::npos) {
      roots = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};
    } else {
      continue;
    }
    for (;;) {
      for (const std::string& root : roots) {
        const std::string folder = root + (path == "/" ? "" : path);
        if (unified) {
          take(CpusOfCpuMax(ReadSmallFile(folder + "/cpu.max")));
        } else {
          try {
            take(CpusOfQuota(std::stoll(ReadSmallFile(folder + "/cpu.cfs_quota_us")),
                             std::stoll(ReadSmallFile(folder + "/cpu.cfs_period_us"))));
          } catch (const std::exception&) {
            // no such files: no quota here
          }
        }
      }
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
    }
  }
  return lowest;
}
#endif

}  // namespace

int UsableCpus() {
  int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (DWORD_PTR mask = process; mask != 0; mask &= mask - 1) ++count;
    cpus = count;
  }
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0 &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0 && rate.CpuRate > 0) {
    // CpuRate is in hundredths of a percent of all the machine's CPUs.
    const int64_t all = std::max<int64_t>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    if (const std::optional<int> capped = CpusOfQuota(int64_t{rate.CpuRate} * all, 10000)) {
      cpus = std::min(cpus, *capped);
    }
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  if (const std::optional<int> quota = CgroupCpus()) cpus = std::min(cpus, *quota);
#endif
  return std::max(1, cpus);
}

}  // namespace sorvane
