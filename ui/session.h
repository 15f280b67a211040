// What the window does, apart from the window itself: start-up, the paths
// given at launch, and the processing of dropped files and folders in the
// order they were dropped. The Qt and the Win32 windows both drive this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "runner/ordered_runner.h"
#include "ui/startup.h"

namespace sorvane {

// The launch option that turns the deep repair on for one run.
inline constexpr std::string_view kDeepOption = "--deep";

// How many files a window's drop repairs at once: one for each core.
int WindowWorkers();

// What the arguments behind the program's name ask for: every argument is a
// path, in its order, but for the first "--", which only ends the options (so
// that a path behind it may begin with "-"), and "--deep" in front of it.
struct LaunchRequest {
  bool deep = false;
  std::vector<std::filesystem::path> paths;
};
LaunchRequest ReadLaunchArguments(std::vector<std::filesystem::path> arguments);

// The paths of ReadLaunchArguments.
std::vector<std::filesystem::path> LaunchPaths(std::vector<std::filesystem::path> arguments);

// What a window shows of a drop's progress besides the log (the Win32
// taskbar button). The log's text never depends on it.
class DropProgress {
 public:
  virtual ~DropProgress() = default;
  // The drop has come to done of total: the files finished plus the share
  // of the file in hand, counted in hundredths of a file.
  virtual void ShowProgress(int64_t done, int64_t total) = 0;
  // The drop has ended (its done line is logged).
  virtual void ClearProgress() = 0;
};

// How a window runs the files of a drop: on the cores, under the memory
// this process may hold (less an eighth), as far past the file the log
// shows as the descriptors allow (each finished one holds its copy, written
// but not yet named, open), the costly files first.
RunnerOptions WindowRunnerOptions();

// Drops, processed one at a time. A drop that arrives while one is processed
// (through the event pump of a log operation) is queued behind it, never run
// inside it. The files of a drop are repaired several at a time by the
// ordered runner; the log shows them one after the other, in the drop's
// order, exactly as if each had been repaired alone, and a copy takes its
// name only when its file's lines have reached the log.
class DropProcessor {
 public:
  explicit DropProcessor(LogSink& log, RunnerOptions runner = WindowRunnerOptions())
      : log_(log), runner_(runner) {}

  // Queues one drop: the paths in list order, files and folders.
  void Enqueue(std::vector<std::filesystem::path> paths) { pending_.push_back(std::move(paths)); }

  // Processes every queued drop: its folders searched as the batch command
  // searches them (the list taken before anything is written), the count
  // line with the number of entries found, each entry, the done line. A file
  // dropped itself is named by its file name; one found in a dropped folder
  // by its path below the folder's parent ("games/a/intro.swf"). Returns at
  // once when called from inside a running call.
  void RunPending();

  // From now on the drops' progress is shown there too (nullptr: nowhere).
  void SetProgress(DropProgress* progress) { progress_ = progress; }

  // The mode of the drops that start from now on; a drop under way keeps
  // the mode it started with.
  void SetMode(RepairMode mode) { mode_ = mode; }
  RepairMode mode() const { return mode_; }

  // The language of the lines of the drops that start from now on, theirs
  // and their files'; a drop under way keeps the one it started with.
  void SetLanguage(Language language) { language_ = language; }
  Language language() const { return language_; }

  bool busy() const { return running_; }
  bool idle() const { return !running_ && pending_.empty(); }

 private:
  void Process(const std::vector<std::filesystem::path>& paths);

  LogSink& log_;
  RunnerOptions runner_;
  RepairMode mode_ = RepairMode::kDefault;
  Language language_ = Language::kJapanese;
  DropProgress* progress_ = nullptr;
  std::deque<std::vector<std::filesystem::path>> pending_;
  bool running_ = false;
};

}  // namespace sorvane
