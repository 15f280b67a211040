// The ordered runner beneath the batch command and the windows: it repairs
// several files at a time on a pool of workers under one memory budget, and
// hands each file's log back on the caller's thread in the files' order, as
// if they had been repaired one after the other. It knows nothing of files
// or windows: the caller says how one item is repaired and what to do with
// each finished report.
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
  // How far past the item being delivered an item may start (0: no limit):
  // for items whose results hold something scarce until delivered (a copy
  // waiting for its name holds a descriptor).
  size_t maxAhead = 0;
  // The language of the items' lines: it goes to each item's resources.
  Language language = Language::kJapanese;
};

// Repairs item index: its lines through log, drawing on resources (the
// budget's account for the item, the pool's threads as helpers). Runs on a
// worker. What the memory budget raises to make the item start again
// (MemoryBackoff) must pass; the runner clears the item's report and runs
// it again. Anything else it raises ends the program, as for any job.
using ItemWork = std::function<FileResult(size_t index, FileReport& log, const RepairResources& resources)>;

// Takes item index once it is next in the order; called on the caller's
// thread, for every item in order, while the later items go on. It follows
// the report (FileReport::WaitForChange) until it is done, and may take the
// result (a copy waiting for its name, say) out of it. The report is freed
// when it returns.
using ItemDelivery = std::function<void(size_t index, FileReport& report)>;

// Runs count items. groups: the items each job repairs one after the other,
// in the order listed (items that must not run at the same time, say two
// that write one copy); every item is in exactly one group, and the groups
// are listed by their first items in increasing order. Empty: each item on
// its own. Returns when every item is delivered and every worker has ended.
void RunOrdered(const RunnerOptions& options, size_t count, std::vector<std::vector<size_t>> groups,
                const ItemWork& work, const ItemDelivery& deliver);

}  // namespace sorvane
