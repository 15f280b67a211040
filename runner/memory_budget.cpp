#include "runner/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

// A size as --memory-limit takes it: "512 MiB", "1.5 GiB".
std::string SizeText(int64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // 1610612736 bytes are divided three times to 1.5 and print as "1.5 GiB"; a whole value such as
  // 64 MiB prints without a decimal.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value == static_cast<int64_t>(value) ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

SharedBudget::Account::Account(SharedBudget& shared, size_t order) : shared_(shared), order_(order) {
  std::lock_guard lock(shared_.mutex_);
  shared_.Join(*this);
}

SharedBudget::Account::~Account() {
  std::lock_guard lock(shared_.mutex_);
  // Given back before Leave, which uses used_ to decide who can be woken.
  shared_.used_ -= held_;
  shared_.Leave(*this);
}

void SharedBudget::Account::Acquire(int64_t bytes) {
  if (bytes <= 0) return;
  std::unique_lock lock(shared_.mutex_);
  if (held_ + bytes > shared_.limit_) {
    throw RepairError(FailureKind::kTooLarge,
                      Message(TextId::kDetailMemoryLimit, {Message::Literal(SizeText(shared_.limit_))}));
  }
  if (shared_.used_ + bytes > shared_.limit_) {
    waiting_ = true;
    wanted_ = bytes;
    shared_.BreakDeadlock();
    wake_.wait(lock, [&] { return shared_.used_ + bytes <= shared_.limit_ || backoff_; });
    waiting_ = false;
    wanted_ = 0;
    if (backoff_) {
      backoff_ = false;
      throw MemoryBackoff{held_ + bytes};
    }
  }
  shared_.used_ += bytes;
  held_ += bytes;
}

void SharedBudget::Account::Release(int64_t bytes) noexcept {
  if (bytes <= 0) return;
  std::lock_guard lock(shared_.mutex_);
  held_ -= bytes;
  shared_.used_ -= bytes;
  shared_.WakeFitting();
}

void SharedBudget::Account::WaitToRestart(int64_t needed) {
  std::unique_lock lock(shared_.mutex_);
  shared_.used_ -= held_;
  held_ = 0;
  // Leaves the active list before waiting, so that a file that is not running cannot hide a
  // deadlock among the others.
  shared_.Leave(*this);
  restarting_ = true;
  wanted_ = needed;
  shared_.restarting_.push_back(this);
  // Room is tested here but not reserved: the file rejoins holding nothing, and its next Acquire
  // may wait again.
  wake_.wait(lock, [&] { return shared_.used_ + needed <= shared_.limit_ || shared_.active_.empty(); });
  shared_.restarting_.erase(std::find(shared_.restarting_.begin(), shared_.restarting_.end(), this));
  restarting_ = false;
  wanted_ = 0;
  shared_.Join(*this);
}

int64_t SharedBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void SharedBudget::Join(Account& account) { active_.push_back(&account); }

void SharedBudget::Leave(Account& account) {
  active_.erase(std::find(active_.begin(), active_.end(), &account));
  WakeFitting();
  // With one active file fewer, those that remain may all be waiting, so the check is repeated.
  BreakDeadlock();
}

void SharedBudget::WakeFitting() {
  std::vector<Account*> waiting;
  for (Account* a : active_) {
    // A file told to back off will throw instead of taking memory, so no room is counted for it.
    if (a->waiting_ && !a->backoff_) waiting.push_back(a);
  }
  waiting.insert(waiting.end(), restarting_.begin(), restarting_.end());
  if (waiting.empty()) return;
  std::sort(waiting.begin(), waiting.end(), [](const Account* a, const Account* b) { return a->order_ < b->order_; });
  // With 100 free and requests of 60, 50 and 30 in order, the first is woken (40 left), the second
  // passed over and the third woken (10 left). Waking is only a hint: each file tests its own
  // condition again under the lock.
  int64_t free = limit_ - used_;
  for (Account* a : waiting) {
    if (a->wanted_ <= free || (a->restarting_ && active_.empty())) {
      a->wake_.notify_one();
      free -= a->wanted_;
    }
  }
}

// With a limit of 150, two files that each hold 70 and want 60 are both stuck at 140 + 60. The
// later one backs off, and once its 70 are back the earlier one fits at 70 + 60. A backoff still
// pending ends the check, so only one file at a time is told to give way.
void SharedBudget::BreakDeadlock() {
  Account* latest = nullptr;
  for (Account* a : active_) {
    if (!a->waiting_ || a->backoff_ || used_ + a->wanted_ <= limit_) return;  // someone can still go on
    if (latest == nullptr || a->order_ > latest->order_) latest = a;
  }
  if (latest == nullptr) return;
  latest->backoff_ = true;
  latest->wake_.notify_one();
}

namespace {

// Left for what is not a movie's buffer: the program, its threads and
// their stacks, the libraries' own state, the logs kept for printing.
int64_t Headroom(int64_t limit) { return std::max<int64_t>(int64_t{128} << 20, limit / 8); }

#ifndef _WIN32
// A cgroup file holding one number, or "max".
int64_t ReadLimitFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  // A missing or unreadable file counts as no limit, so it never lowers the minimum taken by the
  // caller.
  if (!(file >> text) || text == "max") return std::numeric_limits<int64_t>::max();
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return std::numeric_limits<int64_t>::max();
  }
}

// The lowest memory limit of the cgroup this process is in and the cgroups
// above it (version 2, or version 1's memory controller).
int64_t CgroupLimit() {
  int64_t lowest = std::numeric_limits<int64_t>::max();
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root;
    std::vector<std::string> names;
    // A version 2 line such as "0::/a/b" has an empty controller field. For version 1, the added
    // commas make "memory" match only as a whole name.
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      names = {"memory.max", "memory.high"};
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      names = {"memory.limit_in_bytes"};
    } else {
      continue;
    }
    // Limits higher up bind as well: "/a/b" is read first, then "/a", then the root.
    for (;;) {
      for (const std::string& name : names) lowest = std::min(lowest, ReadLimitFile(root + path + "/" + name));
      if (path.empty() || path == "/") break;
      path = path.substr(0, path.rfind('/'));
    }
  }
  return lowest;
}
#endif

}  // namespace

int64_t ThreadStackSize() {
#ifdef _WIN32
  return int64_t{2} << 20;  // what mingw-w64's threads reserve
#else
  // glibc gives new threads the soft stack limit, or 2 MiB when it is unlimited.
  struct rlimit stack {};
  if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return int64_t{2} << 20;
  return static_cast<int64_t>(stack.rlim_cur);
#endif
}

namespace {

#ifndef _WIN32
// What the process has mapped now (VmSize).
int64_t MappedNow() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * ::sysconf(_SC_PAGE_SIZE);
}
#endif

}  // namespace

int64_t DefaultMemoryLimit(int threads) {
  int64_t limit = std::numeric_limits<int64_t>::max();
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the length is set first.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) limit = static_cast<int64_t>(status.ullTotalPhys);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  // A null handle means the job this process runs in; outside a job the call fails and limit stays
  // as it was.
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
      limit = std::min(limit, static_cast<int64_t>(job.ProcessMemoryLimit));
    }
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) limit = std::min(limit, static_cast<int64_t>(job.JobMemoryLimit));
  }
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) limit = static_cast<int64_t>(pages) * pageSize;
  limit = std::min(limit, CgroupLimit());
  struct rlimit space {};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    // With 768 MiB of address space, 20 MiB mapped and 15 threads of 8 MiB stacks, 628 MiB remain.
    // The result can be negative, hence the floor of zero below.
    const int64_t room = static_cast<int64_t>(space.rlim_cur) - MappedNow() - int64_t{threads} * ThreadStackSize();
    limit = std::min(limit, std::max<int64_t>(0, room));
  }
#endif
  if (limit == std::numeric_limits<int64_t>::max()) limit = int64_t{4} << 30;  // nothing said: a cautious guess
  // A limit of 8 GiB gives 7 GiB and 512 MiB gives 384 MiB; at 100 MiB the headroom exceeds the
  // limit, and the 64 MiB floor applies.
  return std::max<int64_t>(int64_t{64} << 20, limit - Headroom(limit));
}

}  // namespace sorvane
