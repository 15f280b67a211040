#include "ui/session.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "engine/byte_buffer.h"
#include "engine/compression.h"
#include "engine/input_search.h"
#include "engine/messages.h"
#include "engine/swf_file.h"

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

}  // namespace

void RunStartup(LogSink& log, RepairMode mode) {
  ByteBuffer warmUp(2);
  CompressBuffer(warmUp, warmUp.Size());
  log.AppendLog(kBanner);
  log.AppendLog(kDropInstruction);
  if (mode == RepairMode::kDeep) log.AppendLog(kDeepModeOn);
}

int WindowHelperThreads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxWindowHelpers);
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
  // The window names files by their bare names and takes the search's defaults.
  const SearchResult found = SearchInputs(paths);
  log_.AppendLog(std::string(messages::kLineBreak) + std::to_string(found.inputs.size()) +
                 std::string(kDroppedSuffix));
  ProgressRelay relay(log_, progress_, found.inputs.size());
  FixOptions options;
  options.resources = resources_;
  for (size_t i = 0; i < found.inputs.size(); ++i) {
    relay.StartFile(i);
    try {
      FixFoundInput(found.inputs[i], relay, options);
    } catch (const std::exception& error) {
      // FixSwfFile reports every failure of a file itself; this only keeps a
      // fault of the program from ending the drop.
      log_.AppendLog(messages::FailureLine(FailureKind::kCorrupt,
                                           std::string("（") + error.what() + "）"));
    }
  }
  log_.AppendLog(std::string(messages::kLineBreak) + std::string(kDone));
  if (progress_ != nullptr) progress_->ClearProgress();
}

}  // namespace sorvane
