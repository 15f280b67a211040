// A memory budget for tests: it grants every request (or refuses one on
// purpose) and keeps count of what is held, from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/byte_buffer.h"

namespace sorvane::testing {

// What CountingBudget raises when it refuses: no std::exception, as a real
// budget's own signal need not be one, so code that lets everything pass on
// is told apart from code that only lets std::exception pass.
struct BudgetRefused {};

class CountingBudget final : public MemoryBudget {
 public:
  // refuseAt: the number of the request (1 for the first) that is refused;
  // 0 refuses none.
  explicit CountingBudget(int refuseAt = 0) : refuseAt_(refuseAt) {}

  // Requests for nothing are granted without being counted, as any budget would.
  void Acquire(int64_t bytes) override {
    if (bytes <= 0) return;
    std::lock_guard lock(mutex_);
    if (++requests_ == refuseAt_) throw BudgetRefused{};
    held_ += bytes;
    peak_ = std::max(peak_, held_);
  }
  void Release(int64_t bytes) noexcept override {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }

  int64_t held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int64_t peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Starts a new peak from what is held now.
  void ResetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = held_;
  }

 private:
  mutable std::mutex mutex_;
  const int refuseAt_;
  int requests_ = 0;
  int64_t held_ = 0;
  int64_t peak_ = 0;
};

}  // namespace sorvane::testing
