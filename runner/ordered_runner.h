// The ordered runner beneath the batch command and the windows: it repairs
// several files at a time on a pool of workers under one memory budget, and
// hands each file's log back on the caller's thread in the files' order, as
// if they had been repaired one after the other. The order in which files
// start is free: a costly file may start early, and files done before their
// turn wait, as their reports, until it comes. It knows nothing of files or
// windows: the caller says how one item is repaired, what it may cost, and
// what to do with each finished report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/log_sink.h"
#include "base/resources.h"
#include "file/swf_file.h"
#include "runner/file_report.h"

namespace sorvane {

// The most descriptors (handles) one item is taken to hold while it runs:
// its input, the copy's folder and a folder on the way to it, the copy.
inline constexpr size_t kItemDescriptors = 4;
// What an item done before its turn holds until it is delivered, when its
// result keeps a copy waiting for its name (FileResult::deferred): the
// copy and its folder.
inline constexpr size_t kKeptDescriptors = 2;
// Items whose cost is at least this (microseconds of one core) start before
// the others, costliest first, so that a slow item does not hold the run up
// at its end.
inline constexpr int64_t kCostlyMicros = 20000;

struct RunnerOptions {
  // Set from outside to stop the run: items not started yet do not start,
  // those under way stop where they are (their results say stopped), and no
  // item is delivered after the first that stopped.
  const StopToken* stop = nullptr;
  int jobs = 1;             // items repaired at once (the pool's threads)
  int64_t memoryLimit = 0;  // what all items in progress may hold together
  // The follower shows a scan's percentage as it changes (a terminal, a
  // window), not only whole lines.
  bool liveProgress = false;
  // The descriptors the items may hold together (0: no limit), counted as
  // kItemDescriptors for an item that runs and kKeptDescriptors for one done
  // before its turn with a copy waiting. An item starts ahead of its turn
  // only while that leaves room for the item to be delivered next; else it
  // waits. The reports of items done before their turn are bounded the same
  // way, by a sixteenth of memoryLimit (1 MiB at the least).
  size_t descriptors = 0;
  // A rough cost of item index in microseconds of one core (say,
  // EstimateRepairMicros), asked on the workers well ahead of the delivery
  // when there are several of them. Empty: the items start in their order.
  std::function<int64_t(size_t index)> cost = {};
  // The language of the items' lines: it goes to each item's resources.
  Language language = Language::kJapanese;
};

// The descriptors this process may still open (OpenFileRoom), less a few
// for the rest of the program: RunnerOptions::descriptors for items that
// open files.
size_t DescriptorsForItems();

// Repairs item index: its lines through log, drawing on resources (the
// budget's account for the item, the pool's threads as helpers). Runs on a
// worker. What the memory budget raises to make the item start again
// (MemoryBackoff) must pass; the runner clears the item's report and runs
// it again. An allocation that fails (std::bad_alloc) makes the item a
// failure for want of memory, its lines kept with the too-large line after
// them. Anything else it raises ends the program, as for any job.
using ItemWork = std::function<FileResult(size_t index, FileReport& log, const RepairResources& resources)>;

// Takes item index once it is next in the order; called on the caller's
// thread, for every item in order, while the later items go on. It follows
// the report (FileReport::WaitForChange) until it is done, and may take the
// result (a copy waiting for its name, say) out of it. The report is freed
// when it returns.
using ItemDelivery = std::function<void(size_t index, FileReport& report)>;

// Runs count items. groups: the items that must not run at the same time
// (say, two that write one copy), each group's run one after the other in
// increasing order; every item is in exactly one group, and the groups are
// listed by their first items in increasing order. Empty: each item on its
// own. Groups that break that rule are a fault of the caller (asserted);
// without assertions they are mended (sorted, items missing put on their
// own, groups that share an item joined). Returns when every item is
// delivered and every worker has ended.
void RunOrdered(const RunnerOptions& options, size_t count, std::vector<std::vector<size_t>> groups,
                const ItemWork& work, const ItemDelivery& deliver);

}  // namespace sorvane
