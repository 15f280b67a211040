#include "ui/session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/input_search.h"
#include "engine/messages.h"
#include "engine/swf_file.h"
#include "runner/memory_budget.h"

namespace sorvane {
namespace {

constexpr int64_t kShares = 100;  // a file's progress, in percent

// Passes every log operation on to the log, and tells the drop's progress
// (the files done, and the scan's percentage for the file in hand) to a
// window's DropProgress when it changes.
class ProgressRelay final : public LogSink {
 public:
  ProgressRelay(LogSink& log, DropProgress* progress, size_t files)
      : log_(log), progress_(progress), total_(static_cast<int64_t>(files) * kShares) {}

  // The file with this index (from 0) is next.
  void StartFile(size_t index) {
    base_ = static_cast<int64_t>(index) * kShares;
    Show(0);
  }

  void AppendLog(std::string_view line) override { log_.AppendLog(line); }
  void UpdateProgress(int32_t percent) override {
    log_.UpdateProgress(percent);
    Show(percent);
  }
  void FinishProgress() override {
    log_.FinishProgress();
    Show(kShares);
  }
  void StillWorking() override { log_.StillWorking(); }

 private:
  void Show(int64_t percent) {
    if (progress_ == nullptr) return;
    const int64_t done = base_ + std::clamp<int64_t>(percent, 0, kShares);
    if (done == shown_) return;
    shown_ = done;
    progress_->ShowProgress(done, total_);
  }

  LogSink& log_;
  DropProgress* progress_;
  const int64_t total_;
  int64_t base_ = 0;
  int64_t shown_ = -1;
};

// Puts a file's report into the log as the engine gave it: each appended
// text once, and the progress field of the last one whenever it changed.
class ReportReplay {
 public:
  explicit ReportReplay(LogSink& log) : log_(log) {}

  void Show(const std::vector<LogEntry>& entries) {
    // Only the last entry shown so far can have changed since.
    for (size_t j = shown_ == 0 ? 0 : shown_ - 1; j < entries.size(); ++j) {
      if (j >= shown_) {
        log_.AppendLog(entries[j].text);
        shown_ = j + 1;
        percent_.reset();
      }
      if (entries[j].percent && entries[j].percent != percent_) {
        percent_ = entries[j].percent;
        log_.UpdateProgress(*percent_);
      }
    }
  }

 private:
  LogSink& log_;
  size_t shown_ = 0;
  std::optional<int32_t> percent_;
};

// How long the window's thread waits for news of the file it shows before it
// lets the log pump the window's events (when one is due).
constexpr std::chrono::milliseconds kFollowWait{5};

// A file found in a dropped folder: its path below the folder's parent.
std::string ShownBelowParent(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  std::filesystem::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return PathText(normal.filename() / relative);
}

}  // namespace

void RunStartup(LogSink& log, RepairMode mode) {
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(kDropInstruction);
  if (mode == RepairMode::kDeep) log.AppendLog(kDeepModeOn);
}

int WindowWorkers() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

RunnerOptions WindowRunnerOptions() {
  return {.jobs = WindowWorkers(),
          .memoryLimit = DefaultMemoryLimit(),
          .liveProgress = true,
          .maxAhead = kWindowLookahead};
}

LaunchRequest ReadLaunchArguments(std::vector<std::filesystem::path> arguments) {
  LaunchRequest request;
  auto end = std::find(arguments.begin(), arguments.end(), std::filesystem::path("--"));
  const std::filesystem::path deep(kDeepOption);
  const auto options = static_cast<size_t>(end - arguments.begin());
  for (size_t i = 0; i < options && i < arguments.size(); ++i) {
    if (arguments[i] == deep) request.deep = true;
  }
  std::vector<std::filesystem::path>& paths = request.paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const bool isOption = i < options && arguments[i] == deep;
    if (i == options || isOption) continue;  // the first "--", or --deep before it
    paths.push_back(std::move(arguments[i]));
  }
  return request;
}

std::vector<std::filesystem::path> LaunchPaths(std::vector<std::filesystem::path> arguments) {
  return ReadLaunchArguments(std::move(arguments)).paths;
}

void DropProcessor::RunPending() {
  if (running_) return;
  running_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};
  while (!pending_.empty()) {
    const std::vector<std::filesystem::path> paths = std::move(pending_.front());
    pending_.pop_front();
    Process(paths);
  }
}

void DropProcessor::Process(const std::vector<std::filesystem::path>& paths) {
  // The window takes the search's defaults, and names a file found in a
  // dropped folder by its path below the folder's parent.
  std::vector<FoundInput> inputs;
  std::vector<std::string> shown;
  for (const std::filesystem::path& path : paths) {
    SearchResult found = SearchInputs({path});
    for (FoundInput& input : found.inputs) {
      shown.push_back(input.path == path ? std::string() : ShownBelowParent(path, input.relative));
      inputs.push_back(std::move(input));
    }
  }
  log_.AppendLog(std::string(messages::kLineBreak) + std::to_string(inputs.size()) +
                 std::string(kDroppedSuffix));
  ProgressRelay relay(log_, progress_, inputs.size());
  const RepairMode mode = mode_;  // a drop keeps the mode it started with

  const auto repair = [&](size_t i, LogSink& log, const RepairResources& resources) {
    FixOptions options;
    options.shownPath = shown[i];
    options.deferCopy = true;
    options.resources = resources;
    options.resources.mode = mode;
    try {
      return FixFoundInput(inputs[i], log, options);
    } catch (const std::exception& error) {
      // FixSwfFile reports every failure of a file itself; this only keeps a
      // fault of the program from ending the drop.
      FileResult result;
      result.message = messages::FailureLine(FailureKind::kCorrupt, std::string("（") + error.what() + "）");
      log.AppendLog(result.message);
      return result;
    }
  };
  const auto deliver = [&](size_t i, FileReport& report) {
    relay.StartFile(i);
    ReportReplay replay(relay);
    uint64_t seen = 0;
    for (;;) {
      const FileReport::Snapshot now = report.WaitForChange(seen, kFollowWait);
      if (now.version != seen || now.done) replay.Show(now.entries);
      seen = now.version;
      if (now.done) break;
      // The file is still under way on a worker: the window gets its events
      // processed when a pump is due, as during a scan.
      log_.StillWorking();
    }
    // The copy takes its name now that its lines are in the log, and the
    // written line follows at once, with no event processed in between.
    CommitCopy(report.result(), relay);
  };
  RunOrdered(runner_, inputs.size(), {}, repair, deliver);

  log_.AppendLog(std::string(messages::kLineBreak) + std::string(kDone));
  if (progress_ != nullptr) progress_->ClearProgress();
}

}  // namespace sorvane
