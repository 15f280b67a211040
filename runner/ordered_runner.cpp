#include "runner/ordered_runner.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <utility>

#include "base/messages.h"
#include "platform/file_io.h"
#include "platform/work_pool.h"
#include "runner/memory_budget.h"

namespace sorvane {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// How many groups a job asks the cost of before it takes one: the costs are
// known far ahead of the starts, at little cost to any one job.
constexpr size_t kCostsPerTake = 64;
// Descriptors left to the rest of the program (the standard ones, a report
// file, a window's own), and for the item to be delivered next, which
// starts whatever the others hold.
constexpr size_t kOtherDescriptors = 16;

// What the reports of items done before their turn may hold together at
// the least, however small the memory limit.
constexpr int64_t kLeastReportBytes = int64_t{1} << 20;

using Groups = std::vector<std::vector<size_t>>;

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Every item in exactly one group, each group in increasing order, the
// groups by their first items.
bool GroupsAreSound(const Groups& groups, size_t count) {
  std::vector<bool> seen(count);
  size_t items = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<size_t>& group = groups[g];
    if (group.empty() || (g > 0 && group.front() <= groups[g - 1].front())) return false;
    for (size_t k = 0; k < group.size(); ++k) {
      const size_t item = group[k];
      if (item >= count || seen[item] || (k > 0 && item <= group[k - 1])) return false;
      seen[item] = true;
      ++items;
    }
  }
  return items == count;
}

// The groups mended: those that share an item joined, each in increasing
// order without repeats, items past count left out, items of no group on
// their own, listed by their first items.
Groups MendedGroups(const Groups& groups, size_t count) {
  std::vector<size_t> parent(count);
  for (size_t i = 0; i < count; ++i) parent[i] = i;
  const auto root = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const std::vector<size_t>& group : groups) {
    size_t first = kNone;
    for (size_t item : group) {
      if (item >= count) continue;
      if (first == kNone) {
        first = root(item);
      } else {
        parent[root(item)] = first;
        first = root(first);
      }
    }
  }
  // Items in increasing order: each joins its root's group, and a group
  // first seen at its smallest item comes in the order of first items.
  Groups mended;
  std::vector<size_t> indexOf(count, kNone);
  for (size_t i = 0; i < count; ++i) {
    size_t& index = indexOf[root(i)];
    if (index == kNone) {
      index = mended.size();
      mended.emplace_back();
    }
    mended[index].push_back(i);
  }
  return mended;
}

// An item whose allocation failed where nothing of its own caught it: it
// fails for want of memory, as the engine reports it, after the lines it has.
FileResult OutOfMemory(FileReport& report, Language language) {
  FileResult result;
  result.error = FailureKind::kTooLarge;
  try {
    result.message = FailureLine(FailureKind::kTooLarge, Message(TextId::kDetailOutOfMemory), language);
    report.AppendLog(result.message);
  } catch (const std::bad_alloc&) {
    // Not even the line could be made: the result still says what failed.
  }
  return result;
}

// Runs the items and delivers them. Jobs on the pool take groups as they
// start, not as they are submitted: first the group of the item to be
// delivered next, whatever else holds; then, while the descriptors and the
// memory of the items ahead of it leave room, the costliest of the costly
// groups, and else the first group in the order. A job runs one group and
// submits the job after it, so that the pool's tasks (the pieces of a large
// body) go between two groups.
class OrderedRun {
 public:
  OrderedRun(const RunnerOptions& options, size_t count, Groups groups, const ItemWork& work,
             const ItemDelivery& deliver)
      : options_(options),
        count_(count),
        work_(work),
        deliver_(deliver),
        reports_(count),
        holds_(count),
        groupOf_(count),
        bytesBound_(std::max<int64_t>(options.memoryLimit / 16, kLeastReportBytes)),
        budget_(options.memoryLimit) {
    groups_.reserve(groups.size());
    for (std::vector<size_t>& items : groups) groups_.push_back({std::move(items)});
    for (size_t g = 0; g < groups_.size(); ++g) {
      for (size_t item : groups_[g].items) groupOf_[item] = g;
    }
    idleGroups_ = groups_.size();
    pool_.emplace(options.jobs);
    threads_ = static_cast<size_t>(pool_->threads());
    askCosts_ = options.cost && threads_ > 1;
  }

  ~OrderedRun() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;  // what is queued starts nothing
    }
    pool_.reset();
  }

  void DeliverAll() {
    for (size_t i = 0; i < count_; ++i) {
      FileReport* report = nullptr;
      {
        std::unique_lock lock(mutex_);
        head_ = i;
        AddJobs(lock);
        headStarted_.wait(lock, [&] { return reports_[i] != nullptr; });
        report = reports_[i].get();
      }
      deliver_(i, *report);
      const bool stopped = report->result().stopped;
      std::unique_ptr<FileReport> done;
      {
        std::lock_guard lock(mutex_);
        SetHold(i, {});
        done = std::move(reports_[i]);
      }
      if (stopped) break;  // what comes after is dropped, its copies never named
    }
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    pool_.reset();
  }

 private:
  struct Group {
    std::vector<size_t> items;
    size_t next = 0;       // the first item not started
    bool running = false;  // a job is on it
    bool costly = false;   // taken for its cost, ahead of the order
  };
  // What an item holds from its start to its delivery.
  struct Hold {
    size_t descriptors = 0;
    int64_t bytes = 0;
  };
  // Costlier first; of two that cost the same, the earlier in the order.
  struct CostOrder {
    bool operator()(const std::pair<int64_t, size_t>& a, const std::pair<int64_t, size_t>& b) const {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    }
  };

  // With the lock held, as every function below but Repair and Finish.
  bool Started(size_t g) const { return groups_[g].running || groups_[g].next > 0; }
  bool Stopped() const { return options_.stop != nullptr && options_.stop->stopped(); }
  bool HeadStarted() const { return head_ >= count_ || reports_[head_] != nullptr; }

  // The item to be delivered next has not started, and its group is free
  // to start it (the group's items before it are delivered, so done).
  bool HeadWaits() const {
    if (HeadStarted()) return false;
    const Group& group = groups_[groupOf_[head_]];
    return !group.running && group.next < group.items.size() && group.items[group.next] == head_;
  }

  // Whether an item that is not the next to be delivered may start now.
  bool MayStartAhead() const {
    const size_t reserve = HeadStarted() ? 0 : kItemDescriptors;
    if (options_.descriptors != 0 && descriptorsHeld_ + kItemDescriptors + reserve > options_.descriptors) {
      return false;
    }
    return bytesHeld_ < bytesBound_;
  }

  void SetHold(size_t item, Hold hold) {
    descriptorsHeld_ = descriptorsHeld_ - holds_[item].descriptors + hold.descriptors;
    bytesHeld_ += hold.bytes - holds_[item].bytes;
    holds_[item] = hold;
  }

  // How many jobs to submit now (and counts them as submitted): enough for
  // every thread while items may start ahead, else one for the item to be
  // delivered next when no job is there to take it.
  size_t JobsToAdd() const {
    if (ended_) return 0;
    const size_t most = std::max<size_t>(threads_, 1);
    if (jobs_ >= most) return 0;
    size_t add = 0;
    if (threads_ > 0 && idleGroups_ > 0 && !Stopped() && MayStartAhead()) {
      add = std::min(most - jobs_, idleGroups_);
    } else if (HeadWaits()) {
      add = 1;
    }
    return add;
  }

  // Submits the jobs JobsToAdd says, with the lock held so that none is
  // submitted once the run has ended; a pool without threads runs its job
  // right here, so there the lock is let go meanwhile.
  void AddJobs(std::unique_lock<std::mutex>& lock) {
    const size_t count = JobsToAdd();
    jobs_ += count;
    if (threads_ == 0) lock.unlock();
    for (size_t k = 0; k < count; ++k) pool_->Submit([this] { Job(); });
    if (threads_ == 0) lock.lock();
  }

  // Asks the cost of the next groups in the order that have not started.
  void AskCosts(std::unique_lock<std::mutex>& lock) {
    asked_ = std::max(asked_, cursor_);
    if (!askCosts_ || asked_ >= groups_.size()) return;
    const size_t from = asked_;
    const size_t to = std::min(groups_.size(), from + kCostsPerTake);
    asked_ = to;
    lock.unlock();
    std::vector<std::pair<int64_t, size_t>> costly;
    try {
      for (size_t g = from; g < to; ++g) {
        const int64_t cost = options_.cost(groups_[g].items.front());
        if (cost >= kCostlyMicros) costly.emplace_back(cost, g);
      }
    } catch (const std::exception&) {
      // Only an estimate: the groups left go in their order.
    }
    lock.lock();
    for (const auto& entry : costly) {
      if (!Started(entry.second)) costly_.push(entry);
    }
  }

  // The group a job takes now, marked as running, or kNone.
  size_t Take() {
    if (ended_) return kNone;
    size_t g = kNone;
    if (HeadWaits()) {
      g = groupOf_[head_];
    } else if (!Stopped() && MayStartAhead()) {
      // A costly group, while one job at least stays on the order.
      while (!costly_.empty() && Started(costly_.top().second)) costly_.pop();
      if (!costly_.empty() && costlyRunning_ + 1 < threads_) {
        g = costly_.top().second;
        costly_.pop();
        groups_[g].costly = true;
        ++costlyRunning_;
      } else {
        // The earlier of the first group not started and the first one
        // paused between its items.
        while (cursor_ < groups_.size() && Started(cursor_)) ++cursor_;
        const auto stale = [&](const std::pair<size_t, size_t>& entry) {
          const Group& group = groups_[entry.second];
          return group.running || group.next >= group.items.size() || group.items[group.next] != entry.first;
        };
        while (!paused_.empty() && stale(paused_.top())) paused_.pop();
        if (cursor_ < groups_.size()) g = cursor_;
        if (!paused_.empty() && (g == kNone || paused_.top().first < groups_[g].items.front())) {
          g = paused_.top().second;
          paused_.pop();
        }
      }
    }
    if (g != kNone) {
      groups_[g].running = true;
      --idleGroups_;
    }
    return g;
  }

  void Job() noexcept {
    std::unique_lock lock(mutex_);
    // The item to be delivered next goes first, before any cost is asked.
    if (!HeadWaits()) AskCosts(lock);
    const size_t g = Take();
    if (g != kNone) {
      Group& group = groups_[g];
      for (;;) {
        const size_t item = group.items[group.next++];
        reports_[item] = std::make_unique<FileReport>(options_.liveProgress);
        FileReport& report = *reports_[item];
        SetHold(item, {kItemDescriptors, 0});
        if (item == head_) headStarted_.notify_one();
        lock.unlock();
        Repair(item, report);
        lock.lock();
        if (group.next == group.items.size()) break;
        const size_t following = group.items[group.next];
        if (following != head_ && (Stopped() || !MayStartAhead())) {
          paused_.emplace(following, g);
          ++idleGroups_;
          break;
        }
      }
      group.running = false;
      if (group.costly) {
        group.costly = false;
        --costlyRunning_;
      }
    }
    --jobs_;
    // In a pool without threads the follower adds the next job.
    if (threads_ > 0) AddJobs(lock);
  }

  void Repair(size_t item, FileReport& report) noexcept {
    const Stopwatch watch;
    SharedBudget::Account account(budget_, item);
    const RepairResources resources{
        .memory = &account, .helpers = &*pool_, .stop = options_.stop, .language = options_.language};
    for (;;) {
      try {
        FileResult result = work_(item, report, resources);
        Finish(item, report, std::move(result), watch.Seconds());
        return;
      } catch (const RepairStopped&) {
        FileResult stopped;
        stopped.stopped = true;
        Finish(item, report, std::move(stopped), watch.Seconds());
        return;
      } catch (const std::bad_alloc&) {
        Finish(item, report, OutOfMemory(report, options_.language), watch.Seconds());
        return;
      } catch (const MemoryBackoff& backoff) {
        // Every item in progress was waiting for memory: this one, the
        // latest of them, starts again once what it needed fits.
        report.Reset();
        account.WaitToRestart(backoff.needed);
      }
    }
  }

  // What the item holds until its delivery is counted before the follower
  // can see it done (and deliver it).
  void Finish(size_t item, FileReport& report, FileResult result, double seconds) {
    const int64_t bytes = report.Bytes() + static_cast<int64_t>(sizeof(FileResult) + result.message.capacity() +
                                                                 result.output.native().capacity());
    {
      std::lock_guard lock(mutex_);
      SetHold(item, {result.deferred ? kKeptDescriptors : 0, bytes});
    }
    report.Finish(std::move(result), seconds);
  }

  const RunnerOptions& options_;
  const size_t count_;
  const ItemWork& work_;
  const ItemDelivery& deliver_;

  std::mutex mutex_;
  std::condition_variable headStarted_;  // the follower: the item to be delivered has started
  std::vector<Group> groups_;
  std::vector<std::unique_ptr<FileReport>> reports_;  // from an item's start to its delivery
  std::vector<Hold> holds_;
  std::vector<size_t> groupOf_;
  size_t descriptorsHeld_ = 0;
  int64_t bytesHeld_ = 0;
  const int64_t bytesBound_;
  size_t head_ = 0;          // the item to be delivered next
  size_t cursor_ = 0;        // no group before it is still to start
  size_t idleGroups_ = 0;    // groups to start, or paused between items
  size_t asked_ = 0;         // the groups before it had their cost asked
  size_t costlyRunning_ = 0;
  size_t jobs_ = 0;          // submitted and not ended
  size_t threads_ = 0;
  bool askCosts_ = false;
  bool ended_ = false;
  std::priority_queue<std::pair<int64_t, size_t>, std::vector<std::pair<int64_t, size_t>>, CostOrder> costly_;
  // (the next item, the group) of groups paused between two items, the
  // earliest item first.
  std::priority_queue<std::pair<size_t, size_t>, std::vector<std::pair<size_t, size_t>>, std::greater<>> paused_;
  SharedBudget budget_;
  std::optional<WorkPool> pool_;  // declared last: its threads end before what they use
};

}  // namespace

size_t DescriptorsForItems() {
  const size_t room = OpenFileRoom();
  return room > kOtherDescriptors + kItemDescriptors ? room - kOtherDescriptors : kItemDescriptors;
}

void RunOrdered(const RunnerOptions& options, size_t count, std::vector<std::vector<size_t>> groups,
                const ItemWork& work, const ItemDelivery& deliver) {
  if (groups.empty()) {
    groups.resize(count);
    for (size_t i = 0; i < count; ++i) groups[i] = {i};
  } else if (!GroupsAreSound(groups, count)) {
    assert(!"RunOrdered: groups overlap, miss an item, or are out of order");
    groups = MendedGroups(groups, count);
  }
  OrderedRun(options, count, std::move(groups), work, deliver).DeliverAll();
}

}  // namespace sorvane
