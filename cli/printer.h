// The batch command's output: each file's log lines kept in a report while
// the file is repaired, and printed in the files' order as they become final.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log_sink.h"
#include "engine/swf_file.h"
#include "ui/log.h"

namespace sorvane::cli {

// The log lines of one file, kept until the printer reaches that file. The
// last line stays open: the progress field may still change it. Each report
// has a lock of its own, so the workers never wait for each other.
class FileReport final : public LogSink {
 public:
  // liveProgress: the printer shows the scan line counting up, so it wants
  // to hear of every change of the percentage, not only of new lines.
  explicit FileReport(bool liveProgress) : liveProgress_(liveProgress) {}

  void AppendLog(std::string_view line) override;
  void UpdateProgress(int32_t percent) override;
  void FinishProgress() override;

  // Forgets every line: the file starts again from the beginning. Only for
  // a file the printer has not reached yet.
  void Reset();
  void Finish(FileResult result, double seconds);

  struct Snapshot {
    std::string text;
    bool done = false;
    uint64_t version = 0;
  };
  // Waits until something changed since `seen`, or the file is done.
  Snapshot WaitForChange(uint64_t seen);

  // Once done: what became of the file, and the seconds it took.
  const FileResult& result() const { return result_; }
  double seconds() const { return seconds_; }

 private:
  void Changed();

  const bool liveProgress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Log log_;
  uint64_t version_ = 0;
  bool done_ = false;
  FileResult result_;
  double seconds_ = 0;
};

// Prints reports in order, one log line per output line. Once the output
// fails it stops printing; the repairs go on. A closed pipe (its reader has
// gone) is no error of the run; any other failure (a full disk) is kept for
// the caller to report.
class Printer {
 public:
  Printer(std::FILE* out, bool quiet, bool inPlace) : out_(out), quiet_(quiet), inPlace_(inPlace) {}

  // Prints report while it grows; returns when it is done and printed.
  void Follow(FileReport& report);
  // The errno of a failure other than a closed pipe, or 0.
  int error() const { return error_; }

 private:
  void PrintLine(const std::string& line);
  void Write(const std::string& text);
  void PrintQuiet(const std::vector<std::string>& lines, FileOutcome outcome);
  void Flush();
  void Failed();

  std::FILE* out_;
  bool quiet_;
  bool inPlace_;
  bool openLine_ = false;
  bool closed_ = false;
  int error_ = 0;
};

// The text with every byte that is not part of valid UTF-8, and every
// control character, written as \xNN (as ls -b shows names), so that the
// output stays UTF-8 and one line per line whatever a file is called.
std::string EscapeForOutput(std::string_view text);

}  // namespace sorvane::cli
