// The ordered runner: items repaired several at a time come back in their
// order, whatever order they start and finish in; failures, the memory
// budget and the bounds on items done before their turn do not change what
// is delivered.
#include "runner/ordered_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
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
  std::vector<FileResult> results;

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
      results.push_back(std::move(report.result()));
    };
  }
};

// Runs run, and ends the test program should it not return within limit:
// a run that waits forever fails at once rather than at the test's timeout.
void WithinTime(std::chrono::seconds limit, const std::function<void()>& run) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!returned.wait_for(lock, limit, [&] { return done; })) {
      std::fprintf(stderr, "the run did not return within %lld s\n", static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  run();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  returned.notify_one();
  watchdog.join();
}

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

// The expected lines come from running the same files one by one, so the test follows any change
// of wording. Both passes use the same options except for the resources that the runner hands out.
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
    // A Log puts a line break in front of each entry, so its text begins with an empty line that
    // the entries of a report do not have.
    lines.erase(lines.begin());
    alone.push_back(lines);
  }

  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources& resources) {
    // Each item changes its own copy, since several workers read dryRun at once.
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
      // The increment returns the count with this item in it, so 2 or more means that another
      // member is inside. The sleep keeps each member there long enough for an overlap to show.
      if (++inGroup > 1) overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      {
        // Needed even though members should not overlap: if they did, the test must report it and
        // not race on the vector.
        std::lock_guard lock(mutex);
        groupOrder.push_back(i);
      }
      --inGroup;
    }
    log.AppendLog("\r\n" + std::to_string(i));
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  // The groups name each index from 0 to 5 once. Four workers leave room for members to overlap if
  // the group were not kept together, and item 2 is still delivered between 1 and 3.
  RunOrdered({.jobs = 4, .memoryLimit = 1 << 20}, 6, {{0}, {1, 3, 4}, {2}, {5}}, work, delivered.Deliver());
  EXPECT_EQ(delivered.order, Iota(6));
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(groupOrder, (std::vector<size_t>{1, 3, 4}));
}

TEST(OrderedRunner, AnAllocationThatFailsKeepsTheLinesAndFailsForMemory) {
  // Item 1 runs out of memory where nothing of its own catches it; the
  // others go on as usual.
  const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
    log.AppendLog("\r\nitem " + std::to_string(i));
    if (i == 1) {
      log.AppendLog(Text(TextId::kScanLine, Language::kJapanese));
      log.UpdateProgress(40);
      throw std::bad_alloc();
    }
    return Outcome(FileOutcome::kNothingToRepair);
  };
  Delivered delivered;
  RunOrdered({.jobs = 2, .memoryLimit = 1 << 20}, 3, {}, work, delivered.Deliver());
  ASSERT_EQ(delivered.order, Iota(3));
  const std::string line = "　ファイルが大きすぎます（メモリーが足りません）";
  EXPECT_EQ(delivered.lines[1], (std::vector<std::string>{"", "item 1", "スキャン中・・・ 40%", line}));
  EXPECT_EQ(delivered.outcomes[1], FileOutcome::kFailed);
  EXPECT_EQ(delivered.results[1].error, FailureKind::kTooLarge);
  EXPECT_EQ(delivered.results[1].message, line);
  EXPECT_EQ(delivered.lines[2], (std::vector<std::string>{"", "item 2"}));
}

TEST(OrderedRunner, ItemsDoneBeforeTheirTurnWaitWithinTheDescriptorsAndTheMemory) {
  // Item 0 holds the delivery up until the runner has stopped starting
  // items ahead of it: the items done meanwhile hold a copy each (two
  // descriptors), or long lines. Then every item is delivered, none lost.
  struct Case {
    const char* name;
    size_t descriptors;
    int64_t memoryLimit;
    size_t lineBytes;
    bool copies;
  };
  const Case cases[] = {
      {"descriptors", 48, int64_t{1} << 30, 10, true},
      {"memory", 0, int64_t{16} << 20, 64 << 10, false},  // a sixteenth: 1 MiB of reports
  };
  constexpr size_t kItems = 200;
  constexpr int kJobs = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable changed;
    size_t starts = 0, running = 0, kept = 0, maxHeld = 0, waiting = 0, maxWaiting = 0;
    bool released = false;
    const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
      {
        std::lock_guard lock(mutex);
        ++starts;
        ++running;
        maxHeld = std::max(maxHeld, running * kItemDescriptors + kept * kKeptDescriptors);
        changed.notify_all();
      }
      log.AppendLog("\r\n" + std::to_string(i) + std::string(c.lineBytes, 'x'));
      std::unique_lock lock(mutex);
      if (i == 0) {
        // Until no item has started for a while: the runner waits.
        for (size_t seen = 0; seen != starts;) {
          seen = starts;
          changed.wait_for(lock, std::chrono::milliseconds(300));
        }
        released = starts < kItems;
      }
      --running;
      FileResult result = Outcome(FileOutcome::kRepaired);
      if (c.copies) {
        result.deferred = DeferredCopy{};
        ++kept;
      }
      if (i != 0) maxWaiting = std::max(maxWaiting, ++waiting);
      return result;
    };
    Delivered delivered;
    const ItemDelivery inner = delivered.Deliver();
    const auto deliver = [&](size_t i, FileReport& report) {
      inner(i, report);
      std::lock_guard lock(mutex);
      if (c.copies) --kept;
      if (i != 0) --waiting;
    };
    WithinTime(std::chrono::seconds(60), [&] {
      RunOrdered({.jobs = kJobs, .memoryLimit = c.memoryLimit, .descriptors = c.descriptors}, kItems, {}, work,
                 deliver);
    });
    EXPECT_TRUE(released) << "every item started while the first was held";
    EXPECT_EQ(delivered.order, Iota(kItems));
    for (size_t i = 0; i < kItems; ++i) {
      ASSERT_EQ(delivered.lines[i].size(), 2u);
      EXPECT_EQ(delivered.lines[i][1], std::to_string(i) + std::string(c.lineBytes, 'x'));
    }
    if (c.descriptors != 0) {
      EXPECT_LE(maxHeld, c.descriptors);
    } else {
      // What the bound allows, and the items that were running when it was reached.
      EXPECT_LE(maxWaiting * c.lineBytes, (size_t{1} << 20) + kJobs * c.lineBytes);
    }
    EXPECT_GE(maxWaiting, 4u) << "the items never ran ahead";
  }
}

TEST(OrderedRunner, CostlyItemsStartFirstUnlessThereIsOneJob) {
  constexpr size_t kItems = 40;
  const auto costOf = [](size_t i) -> int64_t { return i == 35 ? 90000 : i == 30 ? 50000 : 10; };
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::mutex mutex;
    std::vector<size_t> started;
    std::atomic<int> asked{0};
    const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
      {
        std::lock_guard lock(mutex);
        started.push_back(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      log.AppendLog("\r\n" + std::to_string(i));
      return Outcome(FileOutcome::kNothingToRepair);
    };
    Delivered delivered;
    RunOrdered({.jobs = jobs,
                .memoryLimit = 1 << 20,
                .cost =
                    [&](size_t i) {
                      ++asked;
                      return costOf(i);
                    }},
               kItems, {}, work, delivered.Deliver());
    EXPECT_EQ(delivered.order, Iota(kItems));
    ASSERT_EQ(started.size(), kItems);
    if (jobs == 1) {
      EXPECT_EQ(started, Iota(kItems)) << "one job starts the items in their order";
      EXPECT_EQ(asked.load(), 0);
    } else {
      const auto at = [&](size_t item) { return std::find(started.begin(), started.end(), item) - started.begin(); };
      EXPECT_LT(at(35), at(30)) << "the costlier first";
      EXPECT_LT(at(30), 6) << "a costly item started in its order";
      EXPECT_LE(asked.load(), static_cast<int>(kItems));
    }
  }
}

TEST(OrderedRunner, GroupsThatBreakTheRuleAreAFaultAndAreMendedWithoutAssertions) {
  // Out of order, an item in no group, an item in two, a group out of
  // order; and the items that must then never run at the same time.
  struct Case {
    std::vector<std::vector<size_t>> groups;
    std::vector<size_t> apart;
  };
  const Case cases[] = {
      {{{1}, {0}, {2}}, {}}, {{{0, 2}}, {0, 2}}, {{{0, 1}, {1, 2}}, {0, 1, 2}}, {{{2, 0}, {1}}, {0, 2}}};
  for (const Case& c : cases) {
    std::mutex mutex;
    std::vector<size_t> ran;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    const ItemWork work = [&](size_t i, LogSink& log, const RepairResources&) {
      const bool apart = std::find(c.apart.begin(), c.apart.end(), i) != c.apart.end();
      if (apart && ++running > 1) overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      {
        std::lock_guard lock(mutex);
        ran.push_back(i);
      }
      if (apart) --running;
      log.AppendLog("\r\n" + std::to_string(i));
      return Outcome(FileOutcome::kNothingToRepair);
    };
    Delivered delivered;
    const auto run = [&] {
      WithinTime(std::chrono::seconds(30), [&] {
        RunOrdered({.jobs = 3, .memoryLimit = 1 << 20}, 3, c.groups, work, delivered.Deliver());
      });
    };
    EXPECT_DEBUG_DEATH(run(), "groups overlap");
#ifdef NDEBUG
    EXPECT_EQ(delivered.order, Iota(3));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, Iota(3)) << "each item ran once";
    EXPECT_FALSE(overlapped.load());
#endif
  }
}

}  // namespace
}  // namespace sorvane
