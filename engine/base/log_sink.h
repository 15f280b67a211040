// The three log operations through which the engine reports one file's road.
// The window's log, the batch command's printer and the tests each provide one.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Adds a line; the text may itself begin with CR LF to open a group of lines.
  virtual void AppendLog(std::string_view line) = 0;
  // Rewrites the progress field (the last four characters) for percent.
  virtual void UpdateProgress(int32_t percent) = 0;
  // Sets the progress field to "100%".
  virtual void FinishProgress() = 0;
  // The engine is still at work on a long step that logs nothing (inflating
  // or compressing a slice at a time); a window lets its events be processed
  // here. Called every few milliseconds of work at most.
  virtual void StillWorking() {}
};

// A sink that drops everything: for callers that only want the result.
class NullLogSink final : public LogSink {
 public:
  void AppendLog(std::string_view) override {}
  void UpdateProgress(int32_t) override {}
  void FinishProgress() override {}
};

}  // namespace sorvane
