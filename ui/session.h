// What the window does, apart from the window itself: start-up, and the
// processing of dropped files in the order they were dropped. The Qt and the
// Win32 windows both drive this.
#pragma once

#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/log_sink.h"

namespace sorvane {

inline constexpr std::string_view kBanner = "Sorvane Ver1.00 (Build:20060330)";
inline constexpr std::string_view kDropInstruction = "SWFファイルをここにドロップしてください";
inline constexpr std::string_view kDroppedSuffix = "個のファイルがドロップされました";
inline constexpr std::string_view kDone = "完了";

// Loads the compression library with a first call, then logs the banner and
// the drop instruction. Raises when compression does not work at all.
void RunStartup(LogSink& log);

// Drops, processed one at a time. A drop that arrives while one is processed
// (through the event pump of a log operation) is queued behind it, never run
// inside it.
class DropProcessor {
 public:
  explicit DropProcessor(LogSink& log) : log_(log) {}

  // Queues the files of one drop, in list order.
  void Enqueue(std::vector<std::filesystem::path> files) { pending_.push_back(std::move(files)); }

  // Processes every queued drop: its count line, each file, "完了". Returns
  // at once when called from inside a running call.
  void RunPending();

  bool busy() const { return running_; }
  bool idle() const { return !running_ && pending_.empty(); }

 private:
  void Process(const std::vector<std::filesystem::path>& files);

  LogSink& log_;
  std::deque<std::vector<std::filesystem::path>> pending_;
  bool running_ = false;
};

}  // namespace sorvane
