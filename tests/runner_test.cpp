// The ordered runner: items repaired several at a time come back in their
// order, whatever order they finish in; failures, the memory budget and the
// lookahead limit do not change what is delivered.
#include "runner/ordered_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/messages.h"
#include "runner/memory_budget.h"
#include "tests/support/swf_testing.h"
#include "ui/log.h"

namespace sorvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

FileResult Outcome(FileOutcome outcome) {
  FileResult result;
  result.outcome = outcome;
  return result;
}

// What was delivered, and in which order.
struct Delivered {
  std::vector<size_t> order;
  std::vector<std::vector<std::string>> lines;
  std::vector<FileOutcome> outcomes;

  ItemDelivery Deliver() {
    return [this](size_t i, FileReport& report) {
      uint64_t seen = 0;
      FileReport::Snapshot now;
      do {
        now = report.WaitForChange(seen);
        seen = now.version;
      } while (!now.done);
      order.push_back(i);
      lines.push_back(ReportLines(now.entries));
      outcomes.push_back(report.result().outcome);
    };
  }
};

std::vector<size_t> Iota(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(OrderedRunner, ItemsThatFinishOutOfOrderAreDeliveredInOrder) {
  // Item 0 cannot finish before the last item has: the others overtake it.
  constexpr size_t kItems = 8;
  std::mutex mutex;
  std::condition_variable lastDone;
  bool last = false;
  std::vector<size_t> finished;
  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
    log.AppendLog("\r\nitem " + std::to_string(i));
    log.AppendLog("スキャン中・・・   %");
    log.UpdateProgress(static_cast<int32_t>(10 * i));
    std::unique_lock lock(mutex);
    if (i == 0) lastDone.wait(lock, [&] { return last; });
    if (i == kItems - 1) {
      last = true;
      lastDone.notify_all();
    }
    finished.push_back(i);
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  RunOrdered({.jobs = 2, .memoryLimit = 1 << 20}, kItems, {}, work, delivered.Deliver());

  EXPECT_EQ(finished.back(), 0u) << "item 0 was meant to finish last";
  EXPECT_EQ(delivered.order, Iota(kItems));
  for (size_t i = 0; i < kItems; ++i) {
    const std::string percent = Log::ProgressField(static_cast<int32_t>(10 * i));
    EXPECT_EQ(delivered.lines[i],
              (std::vector<std::string>{"", "item " + std::to_string(i), "スキャン中・・・" + percent}));
  }
}

TEST(OrderedRunner, AFailingFileHoldsUpNoOtherAndEachGetsTheLinesItGetsAlone) {
  TempDir dir;
  const Tag shape{32, Shape3Body({0xFF, 0x01, 0x00}, 1, {0x00}, 0)};
  WriteFile(dir / "a.swf", MakeMovie(PlainBody({shape, {0, {}}})));
  Bytes cut = MakeMovie(PlainBody({{9, Bytes(40, 1)}, {0, {}}}));
  cut.resize(20);  // ends inside the first tag
  WriteFile(dir / "cut.swf", cut);
  WriteFile(dir / "text.swf", Bytes{'t', 'e', 'x', 't'});
  WriteFile(dir / "b.swf", MakeMovie(PlainBody({shape, shape, {0, {}}}), 'C'));
  const std::vector<fs::path> paths = {dir / "a.swf", dir / "missing.swf", dir / "cut.swf", dir / "text.swf",
                                       dir / "b.swf"};

  // Alone, one after the other, each into a log of its own.
  FixOptions dryRun;
  dryRun.dryRun = true;
  std::vector<std::vector<std::string>> alone;
  for (const fs::path& path : paths) {
    Log log;
    FixSwfFile(path, log, dryRun);
    std::vector<std::string> lines = SplitLogLines(log.Text());
    lines.erase(lines.begin());
    alone.push_back(lines);
  }

  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources& resources) {
    FixOptions options = dryRun;
    options.resources = resources;
    return FixSwfFile(paths[i], log, options);
  };
  Delivered delivered;
  RunOrdered({.jobs = 3, .memoryLimit = 1 << 30}, paths.size(), {}, work, delivered.Deliver());
  EXPECT_EQ(delivered.order, Iota(paths.size()));
  EXPECT_EQ(delivered.lines, alone);
  EXPECT_EQ(delivered.outcomes, (std::vector<FileOutcome>{FileOutcome::kRepaired, FileOutcome::kFailed,
                                                          FileOutcome::kFailed, FileOutcome::kNotSwf,
                                                          FileOutcome::kRepaired}));
}

TEST(OrderedRunner, TheBudgetHoldsAndAFileTooLargeForItFailsAlone) {
  // Each item holds 300 bytes, then grows to 600, of a budget of 1000: at
  // most one can grow while another holds, so items wait and, when all of
  // them wait, the latest backs off and starts again. Item 5 asks for more
  // than the whole budget.
  constexpr int64_t kLimit = 1000;
  constexpr size_t kItems = 24;
  std::atomic<int64_t> held{0}, peak{0};
  std::atomic<int> starts{0};
  const auto hold = [&](MemoryHold& memory, int64_t bytes) {
    const int64_t before = memory.held();
    memory.Resize(bytes);
    const int64_t now = held += bytes - before;
    for (int64_t p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
    }
  };
  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources& resources) {
    ++starts;
    log.AppendLog("\r\nstart " + std::to_string(i));
    MemoryHold memory(resources.memory);
    struct Give {
      std::atomic<int64_t>& held;
      MemoryHold& memory;
      ~Give() { held -= memory.held(); }
    } give{held, memory};
    try {
      hold(memory, i == 5 ? 2 * kLimit : 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      hold(memory, 600);
    } catch (const RepairError& error) {
      log.AppendLog(FailureLine(error.kind(), error.detail()));
      return Outcome(FileOutcome::kFailed);
    }
    log.AppendLog("end " + std::to_string(i));
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  RunOrdered({.jobs = 6, .memoryLimit = kLimit}, kItems, {}, work, delivered.Deliver());

  EXPECT_LE(peak.load(), kLimit);
  EXPECT_EQ(held.load(), 0);
  EXPECT_EQ(delivered.order, Iota(kItems));
  for (size_t i = 0; i < kItems; ++i) {
    // A file that started again shows only its last start.
    ASSERT_EQ(delivered.lines[i].size(), 3u) << i;
    EXPECT_EQ(delivered.lines[i][1], "start " + std::to_string(i));
    if (i == 5) {
      EXPECT_EQ(delivered.outcomes[i], FileOutcome::kFailed);
      EXPECT_TRUE(delivered.lines[i][2].starts_with("　ファイルが大きすぎます")) << delivered.lines[i][2];
    } else {
      EXPECT_EQ(delivered.lines[i][2], "end " + std::to_string(i));
    }
  }
  std::printf("(%d starts for %zu items)\n", starts.load(), kItems);
}

TEST(OrderedRunner, NoItemStartsFurtherAheadThanAllowed) {
  constexpr size_t kItems = 60;
  constexpr size_t kAhead = 5;
  std::atomic<size_t> deliveredCount{0};
  std::atomic<size_t> furthest{0};
  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
    const size_t ahead = i - deliveredCount;
    for (size_t f = furthest; ahead > f && !furthest.compare_exchange_weak(f, ahead);) {
    }
    log.AppendLog("\r\n" + std::to_string(i));
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  const ItemDelivery inner = delivered.Deliver();
  RunOrdered({.jobs = 4, .memoryLimit = 1 << 20, .maxAhead = kAhead}, kItems, {}, work,
             [&](size_t i, FileReport& report) {
               // A slow front end: the workers would run far ahead.
               std::this_thread::sleep_for(std::chrono::milliseconds(1));
               inner(i, report);
               ++deliveredCount;
             });
  EXPECT_EQ(delivered.order, Iota(kItems));
  EXPECT_LE(furthest.load(), kAhead);
  EXPECT_GE(furthest.load(), 1u) << "the workers never ran ahead at all";
}

TEST(OrderedRunner, AGroupRunsItsItemsOneAfterTheOtherOnOneWorker) {
  // Items 1, 3 and 4 form one group: never two of them at once, in their
  // order; the others run beside them.
  std::mutex mutex;
  std::vector<size_t> groupOrder;
  std::atomic<int> inGroup{0};
  std::atomic<bool> overlapped{false};
  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
    const bool member = i == 1 || i == 3 || i == 4;
    if (member) {
      if (++inGroup > 1) overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      {
        std::lock_guard lock(mutex);
        groupOrder.push_back(i);
      }
      --inGroup;
    }
    log.AppendLog("\r\n" + std::to_string(i));
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  RunOrdered({.jobs = 4, .memoryLimit = 1 << 20}, 6, {{0}, {1, 3, 4}, {2}, {5}}, work, delivered.Deliver());
  EXPECT_EQ(delivered.order, Iota(6));
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(groupOrder, (std::vector<size_t>{1, 3, 4}));
}

}  // namespace
}  // namespace sorvane
