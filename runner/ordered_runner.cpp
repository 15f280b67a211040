#include "runner/ordered_runner.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>

#include "platform/work_pool.h"
#include "runner/memory_budget.h"

namespace sorvane {
namespace {

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

void RunOrdered(const RunnerOptions& options, size_t count, std::vector<std::vector<size_t>> groups,
                const ItemWork& work, const ItemDelivery& deliver) {
  if (groups.empty()) {
    for (size_t i = 0; i < count; ++i) groups.push_back({i});
  }
  std::vector<std::unique_ptr<FileReport>> reports(count);
  for (auto& report : reports) report = std::make_unique<FileReport>(options.liveProgress);

  SharedBudget budget(options.memoryLimit);
  std::optional<WorkPool> pool;  // declared last: its threads end before what they use
  pool.emplace(options.jobs);
  const auto repair = [&](size_t i) {
    FileReport& report = *reports[i];
    const Stopwatch watch;
    SharedBudget::Account account(budget, i);
    const RepairResources resources{
        .memory = &account, .helpers = &*pool, .stop = options.stop, .language = options.language};
    for (;;) {
      try {
        FileResult result = work(i, report, resources);
        report.Finish(std::move(result), watch.Seconds());
        return;
      } catch (const RepairStopped&) {
        FileResult stopped;
        stopped.stopped = true;
        report.Finish(std::move(stopped), watch.Seconds());
        return;
      } catch (const std::bad_alloc&) {
        // Not even the file's own failure line could be made: it ends
        // without lines rather than the run.
        report.Reset();
        report.Finish(FileResult{}, watch.Seconds());
        return;
      } catch (const MemoryBackoff& backoff) {
        // Every item in progress was waiting for memory: this one, the
        // latest of them, starts again once what it needed fits.
        report.Reset();
        account.WaitToRestart(backoff.needed);
      }
    }
  };

  // Groups are submitted as the delivery moves on, so that no item starts
  // more than maxAhead past the one being delivered.
  size_t submitted = 0;
  const auto submitBefore = [&](size_t end) {
    for (; submitted < groups.size() && groups[submitted].front() < end; ++submitted) {
      pool->Submit([&repair, &members = groups[submitted]] {
        for (size_t i : members) repair(i);
      });
    }
  };
  for (size_t i = 0; i < count; ++i) {
    submitBefore(options.maxAhead == 0 || count - i <= options.maxAhead ? count : i + options.maxAhead + 1);
    deliver(i, *reports[i]);
    const bool stopped = reports[i]->result().stopped;
    reports[i].reset();
    if (stopped) break;  // what comes after is dropped, its copies never named
  }
  pool.reset();
}

}  // namespace sorvane
