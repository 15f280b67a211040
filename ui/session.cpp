#include "ui/session.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/messages.h"
#include "file/input_search.h"
#include "file/swf_file.h"
#include "runner/memory_budget.h"

namespace sorvane {
namespace {

constexpr int64_t kShares = 100;  // a file's progress, in percent

// Passes every log operation on to the log, and tells the drop's progress
// (the files shown, and the scan's percentage for the file in hand) to a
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
  // The file in hand has come to percent, as the log shows it (a file
  // repaired ahead of its turn is shown going through the values it went
  // through, as it reaches the log).
  void Show(int64_t percent) {
    if (progress_ == nullptr) return;
    const int64_t done = base_ + std::clamp<int64_t>(percent, 0, kShares);
    if (done <= shown_) return;
    // A display shows no finer steps than thousandths of the drop, so no
    // more are sent however many files a drop has.
    const int64_t step = done * 1000 / total_;
    if (shown_ >= 0 && step == shownStep_ && done != total_) return;
    shown_ = done;
    shownStep_ = step;
    progress_->ShowProgress(done, total_);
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
  LogSink& log_;
  DropProgress* progress_;
  const int64_t total_;
  int64_t base_ = 0;
  int64_t shown_ = -1;
  int64_t shownStep_ = -1;
};

// Lines for the log that wait to be appended in one piece: appending to a
// window's box costs much more per call than per line, and the files of a
// drop that are done when their turn comes arrive faster than a box takes
// them one line at a time. The text is the same as the lines appended one
// by one. Nothing else touches the log while text waits, so no event is
// processed between a copy's naming and its lines' reaching the box.
class PendingLines {
 public:
  explicit PendingLines(LogSink& log) : log_(log) {}

  void Add(std::string_view line) {
    if (waiting_ > 0) text_ += messages::kLineBreak;
    text_ += line;
    ++waiting_;
  }
  // Appends what waits, if anything.
  void Flush() {
    if (waiting_ == 0) return;
    log_.AppendLog(text_);
    text_.clear();
    waiting_ = 0;
    flushed_ = std::chrono::steady_clock::now();
  }
  // Appends what waits once it has waited long enough that the window
  // should see it (and have its events processed, when a pump is due), or
  // once it is as much as a box lays out in a few milliseconds: a box's
  // append still costs some 40 microseconds a line, so thousands of lines
  // of files done long before their turn would hold the window's events up.
  void FlushWhenDue() {
    if (waiting_ >= kMostLines || (waiting_ > 0 && std::chrono::steady_clock::now() - flushed_ >= kInterval)) {
      Flush();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{10};
  static constexpr size_t kMostLines = 256;

  LogSink& log_;
  std::string text_;
  size_t waiting_ = 0;  // the texts added since the last append
  std::chrono::steady_clock::time_point flushed_ = std::chrono::steady_clock::now();
};

// Collects the lines logged to it (a copy's written line, or the error line
// in its place).
class CollectedLines final : public LogSink {
 public:
  void AppendLog(std::string_view line) override { lines.emplace_back(line); }
  void UpdateProgress(int32_t) override {}
  void FinishProgress() override {}

  std::vector<std::string> lines;
};

// Puts a file's report into the log as the engine gave it. While the file
// is under way, each appended text as it comes, and the progress field of
// the last one whenever it changed; once it is done, what is left joins the
// lines that wait.
class ReportReplay {
 public:
  ReportReplay(ProgressRelay& log, PendingLines& pending) : log_(log), pending_(pending) {}

  void ShowLive(const std::vector<LogEntry>& entries) {
    pending_.Flush();
    // Only the last entry shown so far can have changed since.
    for (size_t j = shown_ == 0 ? 0 : shown_ - 1; j < entries.size(); ++j) {
      if (j >= shown_) {
        log_.AppendLog(entries[j].text);
        shown_ = j + 1;
        steps_ = 0;
      }
      ShowSteps(entries[j].progress);
    }
  }

  void ShowDone(const std::vector<LogEntry>& entries) {
    if (shown_ > 0) ShowSteps(entries[shown_ - 1].progress);
    for (size_t j = shown_; j < entries.size(); ++j) {
      pending_.Add(entries[j].Rendered());
      for (int32_t percent : entries[j].progress) log_.Show(percent);
    }
    shown_ = entries.size();
  }

 private:
  // The progress values of the last entry shown that are new: each to the
  // drop's progress, the last one into the log.
  void ShowSteps(const std::vector<int32_t>& progress) {
    if (progress.size() <= steps_) return;
    for (size_t k = steps_; k + 1 < progress.size(); ++k) log_.Show(progress[k]);
    steps_ = progress.size();
    log_.UpdateProgress(progress.back());
  }

  ProgressRelay& log_;
  PendingLines& pending_;
  size_t shown_ = 0;
  size_t steps_ = 0;  // of the last entry shown, the progress values shown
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

// A path as two paths naming one file compare (letters without regard to
// case on Windows, as its file systems match them).
std::filesystem::path::string_type SameFileKey(const std::filesystem::path& path) {
  std::filesystem::path::string_type key = path.lexically_normal().native();
#ifdef _WIN32
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(c));
#endif
  return key;
}

// Where the parts of a drop end: each part ends before the first file that
// an earlier file of the part would write its copy over.
std::vector<size_t> PartEnds(const std::vector<FoundInput>& inputs) {
  std::vector<size_t> ends;
  std::set<std::filesystem::path::string_type> copies;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (copies.count(SameFileKey(inputs[i].path)) != 0) {
      ends.push_back(i);
      copies.clear();
    }
    copies.insert(SameFileKey(PathFromText(FixedCopyPath(PathText(inputs[i].path)))));
  }
  ends.push_back(inputs.size());
  return ends;
}

}  // namespace

int WindowWorkers() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

RunnerOptions WindowRunnerOptions() {
  return {.jobs = WindowWorkers(),
          .memoryLimit = DefaultMemoryLimit(),
          .liveProgress = true,
          .descriptors = DescriptorsForItems()};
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
  // A drop keeps the mode and the language it started with.
  const RepairMode mode = mode_;
  RunnerOptions runner = runner_;
  runner.language = language_;
  log_.AppendLog(DroppedLine(inputs.size(), runner.language));
  ProgressRelay relay(log_, progress_, inputs.size());

  // The drop runs in parts: a file that an earlier file's copy will replace
  // (a Fixed_ copy dropped beside its movie, say) starts only once that copy
  // has its name, so that it reads what it would read one file at a time.
  size_t offset = 0;
  if (!runner.cost) {
    runner.cost = [&](size_t item) {
      const FoundInput& input = inputs[offset + item];
      return input.error ? int64_t{0} : EstimateRepairMicros(input.path);
    };
  }
  const auto repair = [&](size_t item, LogSink& log, const RepairResources& resources) {
    const size_t i = offset + item;
    FixOptions options;
    options.shownPath = shown[i];
    options.deferCopy = true;
    options.resources = resources;
    options.resources.mode = mode;
    try {
      return FixFoundInput(inputs[i], log, options);
    } catch (const std::bad_alloc&) {
      throw;  // the runner makes it the file's memory failure
    } catch (const std::exception& error) {
      // FixSwfFile reports every failure of a file itself; this only keeps a
      // fault of the program from ending the drop.
      FileResult result;
      result.message = FailureLine(FailureKind::kCorrupt, LiteralDetail(error.what()), resources.language);
      log.AppendLog(result.message);
      return result;
    }
  };
  PendingLines pending(relay);
  const auto deliver = [&](size_t item, FileReport& report) {
    relay.StartFile(offset + item);
    ReportReplay replay(relay, pending);
    uint64_t seen = 0;
    FileReport::Snapshot now = report.WaitForChange(seen, kFollowWait);
    while (!now.done) {
      // The file is still under way on a worker: its lines go to the log as
      // they come, and the window gets its events processed when a pump is
      // due, as during a scan.
      if (now.version != seen) replay.ShowLive(now.entries);
      seen = now.version;
      log_.StillWorking();
      now = report.WaitForChange(seen, kFollowWait);
    }
    replay.ShowDone(now.entries);
    // The copy takes its name now that its lines go to the log, and its
    // written line follows them, with no event processed in between.
    CollectedLines written;
    CommitCopy(report.result(), written);
    for (const std::string& line : written.lines) pending.Add(line);
    pending.FlushWhenDue();
  };
  for (const size_t end : PartEnds(inputs)) {
    if (end > offset) RunOrdered(runner, end - offset, {}, repair, deliver);
    offset = end;
  }
  pending.Flush();

  log_.AppendLog(DoneLine(runner.language));
  if (progress_ != nullptr) progress_->ClearProgress();
}

}  // namespace sorvane
