// Helper threads lent in the ways a file may meet them: a pool's threads
// for rounds of work only, and a pool whose posted tasks start late.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/resources.h"
#include "platform/work_pool.h"

namespace sorvane::testing {

// A pool's threads lent for rounds of work (HelperThreads::Run); what runs
// beside the caller is each lender's own.
class LentRounds : public HelperThreads {
 public:
  explicit LentRounds(int threads) : pool_(threads) {}
  void Run(size_t count, const std::function<void(size_t)>& task, const std::function<void()>& idle) override {
    pool_.Run(count, task, idle);
  }
  int Width() const override { return pool_.Width(); }

 protected:
  WorkPool pool_;
};

// A pool whose posted tasks start only once it goes, after the file is
// done: the caller does everything itself.
class LatePool final : public LentRounds {
 public:
  LatePool() : LentRounds(2) {}
  ~LatePool() override {
    for (const std::function<void()>& task : posted_) task();
  }
  bool RunsBeside() const override { return true; }
  void Post(std::function<void()> task) override { posted_.push_back(std::move(task)); }

 private:
  std::vector<std::function<void()>> posted_;
};

}  // namespace sorvane::testing
