// One memory budget for all the files repaired at once (by the batch command
// or a window's drop).
// Each file holds its buffers through an Account. A file whose next buffer
// would pass the budget waits until others give memory back; one that could
// never fit, even alone, is too large at once. When every file in progress
// waits, none would ever give memory back, so the one latest in the output
// order backs off: it drops everything, waits until what it needed fits,
// and starts again from the beginning. Files earlier in the order are never
// the ones to back off, so the first of them always goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/byte_buffer.h"

namespace sorvane {

// Raised by Account::Acquire in the file chosen to back off. It is no
// std::exception, so the engine's handlers let it pass to the job that runs
// the file.
struct MemoryBackoff {
  int64_t needed;  // what the file held and asked for when it backed off
};

class SharedBudget {
 public:
  explicit SharedBudget(int64_t limit) : limit_(limit) {}
  int64_t limit() const { return limit_; }

  class Account final : public MemoryBudget {
   public:
    // A file in progress, order its place in the output.
    Account(SharedBudget& shared, size_t order);
    ~Account() override;
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    void Acquire(int64_t bytes) override;
    void Release(int64_t bytes) noexcept override;

    // After a backoff, once everything the file held is given back: waits
    // until needed bytes fit (or no other file is in progress), then the
    // file takes part again.
    void WaitToRestart(int64_t needed);

   private:
    friend class SharedBudget;
    SharedBudget& shared_;
    const size_t order_;
    int64_t held_ = 0;
    int64_t wanted_ = 0;  // while waiting: the bytes asked for (or needed to restart)
    bool waiting_ = false;
    bool restarting_ = false;
    bool backoff_ = false;
    // Each file waits on its own, so that memory given back wakes only the
    // files it lets go on, not every file that waits.
    std::condition_variable wake_;
  };

  // What all files hold now.
  int64_t used() const;

 private:
  void Join(Account& account);
  void Leave(Account& account);
  // With the lock held: when every file in progress waits and none of them
  // fits, the latest in the order is told to back off.
  void BreakDeadlock();
  // With the lock held: wakes the waiting files whose requests fit in what
  // is free, earliest in the order first, each counted against what is left
  // (and the files waiting to restart once no file is in progress).
  void WakeFitting();

  mutable std::mutex mutex_;
  const int64_t limit_;
  int64_t used_ = 0;
  std::vector<Account*> active_;
  std::vector<Account*> restarting_;  // backed off, waiting for room to start again
};

// What this process may hold by default: physical memory, lowered to the
// limit of the cgroup (Linux) or job object (Windows) it runs in and to its
// address-space limit, less room for everything but the movies' buffers.
// Under an address-space limit, room is left first for what the process
// has mapped already and for the stacks of threads threads (the movies'
// buffers are what remains), so that a small movie never fails for want of
// address space.
int64_t DefaultMemoryLimit(int threads = 1);

// The address space a thread's stack takes (the size new threads get).
int64_t ThreadStackSize();

}  // namespace sorvane
